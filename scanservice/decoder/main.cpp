// ZemvokPictureDecoder: the scan service's picture decoding child. Started
// by the service without rights and with nothing open but its socket; reads
// one picture, writes one PNG (or a camera's JPEG preview).
#include "scanservice/PictureDecoder.h"

int main(int argc, char** argv) { return zk::scanservice::PictureDecoderMain(argc, argv); }
