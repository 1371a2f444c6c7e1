// Pictures the application's image decoders cannot read, turned into PNG
// here: HEIF/HEIC through libheif and camera raw through libraw. The bytes
// come from the medium and are treated as hostile: sizes are bounded before
// anything is decoded, garbage gives nullopt, and the picture handed back is
// at most kMaxPreviewSide pixels on its longer side.
//
// The service decodes them through DecodePicture only: in a child process
// (a program of its own, started afresh) behind a wall of its own: an
// identity no other process shares (a uid of its own when the service is
// root), not dumpable (no other process reads its memory or traces it), no
// descriptor but the one it answers on, a process group of its own (ended
// with it) and, once it holds its picture, a filter that lets through only
// what decoding needs: anything else (io_uring, a path opened, made or
// linked, a socket, a new process) fails or ends it, and the answer is no
// picture. Limits on address space, CPU time and files. At most two at once, handed out in the order they were asked
// for. What a HEIF picture costs is counted from what decoding it will
// really do (scanservice/decoder/HeifCost.h). A thumbnail is made from the
// smallest picture the file carries (a HEIF thumbnail, a camera raw file's
// embedded preview).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zk::scanservice {

inline constexpr int kMaxPreviewSide = 4096;
// Pictures larger than this (in pixels, before scaling) are not decoded.
inline constexpr uint64_t kMaxDecodedPixels = 160ull * 1000 * 1000;
// A large picture must be paid for with its bytes: above kCheapPixels, one
// that claims more than kMaxPixelsPerByte pixels for each byte of its file
// (tiles that all point at the same data) is not decoded.
inline constexpr uint64_t kCheapPixels = 16ull * 1000 * 1000;
inline constexpr uint64_t kMaxPixelsPerByte = 400;
// What a decoding child may use.
inline constexpr uint64_t kDecoderAddressSpace = 2048ull << 20;
inline constexpr int kDecoderCpuSeconds = 20;
// The decoding children's identities: uids (and gids) of a range no
// account, service or container range is given.
inline constexpr uint32_t kDecoderUidFirst = 1879048192u;
inline constexpr uint32_t kDecoderUidCount = 1u << 24;

// Whether an extension (lower case, no dot) is decoded here.
bool IsHeifExtension(const std::string& extension);
bool IsCameraRawExtension(const std::string& extension);

// Decoded in this process (the child's work; also what the fuzz targets
// drive). smallest: the smallest picture the file carries (a camera raw
// preview comes back as the JPEG the file holds).
std::optional<std::vector<uint8_t>> HeifToPng(const std::vector<uint8_t>& bytes, bool smallest = false);
std::optional<std::vector<uint8_t>> CameraRawToPng(const std::vector<uint8_t>& bytes, bool smallest = false);

// The decoding child's program, beside the service's own executable.
inline constexpr const char* kPictureDecoderName = "ZemvokPictureDecoder";
// Largest picture file handed to it.
inline constexpr std::size_t kMaxPictureInput = 256u << 20;
// Where the decoding program is (by default beside this executable).
void SetPictureDecoderPath(const std::string& path);
// The decoding program's work: "heif"|"raw", "thumbnail"|"preview"; the
// file on 0, the PNG (or JPEG preview) on 1; 0 when one was written.
// Its steps: the file read whole, the decoders' libraries made ready, the
// wall shut, then work (by default the decoding) answers on 1 and gives the
// exit status.
using PictureDecoderWork = int (*)(bool heif, bool thumbnail, const std::vector<uint8_t>& file);
int PictureDecoderMain(int argc, char** argv, PictureDecoderWork work = nullptr);

// A decoding child started behind its wall, waiting for its picture on
// sock (the service's end). identity: its uid, 0 when the service is not
// root. EndPictureDecoder closes the socket, kills it when asked and waits
// for it.
struct PictureDecoderChild {
  int pid;
  int sock;
  uint32_t identity;
};
std::optional<PictureDecoderChild> StartPictureDecoder(bool heif, bool thumbnail);
void EndPictureDecoder(const PictureDecoderChild& child, bool kill, int* status = nullptr);

// A HEIF or camera raw picture decoded in a child without rights; nullopt
// for garbage, a picture past the bounds, or a child that failed or ran out
// of its limits.
std::optional<std::vector<uint8_t>> DecodePicture(const std::string& extension, const std::vector<uint8_t>& bytes,
                                                  bool thumbnail);

// 8-bit RGB rows (stride in bytes) as PNG, shrunk by whole-number box
// averaging until the longer side fits kMaxPreviewSide.
std::optional<std::vector<uint8_t>> RgbToPng(const uint8_t* rgb, int width, int height, int stride);

}  // namespace zk::scanservice
