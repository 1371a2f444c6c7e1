// ZemvokPictureDecoder: the scan service's picture decoding child. Started
// by the service behind its wall (an identity of its own, nothing open but
// its socket); reads one picture, writes one PNG (or a camera's JPEG
// preview). It ends without the exit handlers: nothing it may no longer do
// (open a file, trace itself) is tried on the way out.
#include <unistd.h>

#include "scanservice/PictureDecoder.h"

int main(int argc, char** argv) { ::_exit(zk::scanservice::PictureDecoderMain(argc, argv)); }
