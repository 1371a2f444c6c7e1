// The statistics payload cipher: AES (FIPS-197, keys of 128, 192 and 256
// bits) with its tables computed from the field arithmetic on first use, a
// block-mode layer (ECB, CBC, OFB, CFB-128; padding none or PKCS#7), the
// Base64 encoder, and the one routine the statistics client calls:
// AES-128 ECB with PKCS#7 over a whole payload. Only encryption exists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr int kAesModeECB = 1;
inline constexpr int kAesModeCBC = 2;
inline constexpr int kAesModeOFB = 3;
inline constexpr int kAesModeCFB = 4;

inline constexpr int kAesPaddingNone = 1;
inline constexpr int kAesPaddingPKCS7 = 2;

// Error codes of the mode layer.
inline constexpr int kAesErrorMode = 0x1001;       // bad mode or padding, or input and output the same buffer
inline constexpr int kAesErrorKeyLength = 0x1002;  // key not 16, 24 or 32 bytes
inline constexpr int kAesErrorPartial = 0x1004;    // no padding and a partial block left at the finish

// Round keys as 32-bit words; byte i of a block is byte i mod 4 (little
// endian) of word i / 4, the byte order of the standard's state.
struct AesKeySchedule {
  int32_t Nk = 0;  // key length in words: 4, 6 or 8
  uint32_t words[60] = {};
};

struct AesModeContext {
  int32_t mode = 0;
  int32_t padding = 0;
  uint8_t iv[16] = {};
  uint8_t chain[16] = {};
  uint8_t partial[16] = {};
  uint32_t count = 0;  // bytes waiting in partial, 0 to 15 between calls
  AesKeySchedule key;
};

// Stores mode, padding and IV (all zero when iv is null); validates nothing.
void aesModeInit(int mode, int padding, const uint8_t* iv, AesModeContext* ctx);
// 0, or kAesErrorKeyLength.
int aesSetKey(const uint8_t* key, size_t keyLength, AesModeContext* ctx);
int aesExpandKey(const uint8_t* key, size_t keyLength, AesKeySchedule* schedule);
// count = 0; chain = iv for every mode but ECB. Returns 0.
int aesModeReset(AesModeContext* ctx);
// Processes every whole block; keeps the rest. *outLength = bytes written.
int aesModeUpdate(AesModeContext* ctx, const uint8_t* input, size_t length, uint8_t* output, size_t* outLength);
// Pads (ECB, CBC) or flushes the partial block (OFB, CFB).
int aesModeFinish(AesModeContext* ctx, uint8_t* output, size_t* outLength);
// Pads a block holding `count` bytes: the pad length (1 to 16), 0 when
// nothing is to be written, or an error code.
int aesPadBlock(uint8_t* block, uint32_t count, int padding);
// Encrypts one block in place.
void aesEncryptBlock(const AesKeySchedule* schedule, uint8_t block[16]);

// Base64 (RFC 4648 section 4, with "=" padding, no line breaks).
std::string base64Encode(const uint8_t* bytes, size_t length);

// AES-128 ECB with PKCS#7 over the whole input with the first 16 bytes of
// the key text. 0 and a new buffer (free with delete[]) of *outLength bytes,
// or -1 (nothing to free) on any failure, an input too long for its output
// buffer included.
int aesEncryptPayload(const uint8_t* input, size_t length, uint8_t** output, size_t* outLength, const char* key);

// The statistics key.
inline constexpr const char* kStatisticsKey = "Qwe@Lp#531#NORTH";
