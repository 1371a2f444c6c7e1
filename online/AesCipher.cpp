/*
 * Encrypts with AES through precomputed tables and a streaming block-mode layer. Tables() builds
 * the S-box, the round tables and the round constants once through call_once, and key expansion
 * and block encryption both read them. A caller runs aesModeInit, aesSetKey and aesModeReset, then
 * aesModeUpdate any number of times and aesModeFinish once. Between calls the context carries the
 * chaining block and up to 15 unprocessed bytes. aesEncryptPayload runs this sequence over a whole
 * buffer in ECB with PKCS#7, while base64Encode stands apart from the rest.
 */
#include "online/AesCipher.h"

#include <cstring>
#include <limits>
#include <mutex>
#include <new>

namespace {

struct AesTables {
  uint8_t sbox[256];
  uint32_t ft[4][256];  // SubBytes and MixColumns of one byte, in its four rotations
  uint32_t fs[4][256];  // the S-box value shifted into each byte position
  uint32_t rcon[10];
};

AesTables g_tables;
std::once_flag g_tablesOnce;

uint32_t Rotl8(uint32_t w) { return (w << 8) | (w >> 24); }

// Multiplies by x in the field: shift left, and reduce by 0x1b when the top bit falls off.
// Example: 0x80 becomes 0x1b.
uint8_t Xtime(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1b : 0)); }

// The tables from GF(2^8) modulo x^8 + x^4 + x^3 + x + 1: powers and
// logarithms of the generator 3, the multiplicative inverse, the affine map.
void BuildTables() {
  uint8_t pow[256], log[256] = {};
  uint8_t x = 1;
  for (int i = 0; i < 256; ++i) {
    pow[i] = x;
    log[x] = static_cast<uint8_t>(i);
    // Multiplying by 3 as x ^ 2x visits every nonzero element. At i = 255 the walk returns to 1,
    // so log[1] ends as 255, which the % 255 below maps back to pow[0] = 1.
    x = static_cast<uint8_t>(x ^ Xtime(x));  // x * 3
  }
  for (int i = 0; i < 256; ++i) {
    // The inverse is 3^(255 - log i); 0 has no inverse and maps to 0, as the standard's S-box
    // requires.
    uint8_t inv = i == 0 ? 0 : pow[(255 - log[i]) % 255];
    uint8_t s = inv;
    uint8_t r = inv;
    // Xoring the inverse with its four left rotations and then with 0x63 is the standard's affine
    // map.
    for (int k = 0; k < 4; ++k) {
      r = static_cast<uint8_t>((r << 1) | (r >> 7));
      s ^= r;
    }
    g_tables.sbox[i] = static_cast<uint8_t>(s ^ 0x63);
  }
  for (int i = 0; i < 256; ++i) {
    uint8_t s = g_tables.sbox[i];
    uint8_t s2 = Xtime(s);
    uint8_t s3 = static_cast<uint8_t>(s2 ^ s);
    // Packs the MixColumns column for byte s from the low byte up as 2s, s, s, 3s; each rotation
    // by 8 gives the table for the next byte position.
    uint32_t t = static_cast<uint32_t>(s2) | (static_cast<uint32_t>(s) << 8) | (static_cast<uint32_t>(s) << 16) |
                 (static_cast<uint32_t>(s3) << 24);
    for (int k = 0; k < 4; ++k) {
      g_tables.ft[k][i] = t;
      t = Rotl8(t);
      g_tables.fs[k][i] = static_cast<uint32_t>(s) << (8 * k);
    }
  }
  // The round constants are 1, 2, 4 and so on, doubled in the field; after 0x80 the ninth wraps to
  // 0x1b and the tenth is 0x36.
  uint8_t rc = 1;
  for (int i = 0; i < 10; ++i) {
    g_tables.rcon[i] = rc;
    rc = Xtime(rc);
  }
}

const AesTables& Tables() {
  std::call_once(g_tablesOnce, BuildTables);
  return g_tables;
}

// Byte i of a block is the low byte group i mod 4 of word i / 4, which matches the key schedule's
// layout.
uint32_t LoadLE(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

void StoreLE(uint32_t w, uint8_t* p) {
  p[0] = static_cast<uint8_t>(w);
  p[1] = static_cast<uint8_t>(w >> 8);
  p[2] = static_cast<uint8_t>(w >> 16);
  p[3] = static_cast<uint8_t>(w >> 24);
}

uint32_t SubWord(const AesTables& t, uint32_t w) {
  return t.fs[0][w & 0xff] | t.fs[1][(w >> 8) & 0xff] | t.fs[2][(w >> 16) & 0xff] | t.fs[3][w >> 24];
}

void Xor16(uint8_t* dst, const uint8_t* a, const uint8_t* b) {
  for (int i = 0; i < 16; ++i) dst[i] = static_cast<uint8_t>(a[i] ^ b[i]);
}

// One whole block through the context's mode.
void ProcessBlock(AesModeContext* ctx, const uint8_t* in, uint8_t* out) {
  uint8_t block[16];
  // CBC xors the plaintext into the previous ciphertext before encrypting. OFB encrypts the chain
  // alone and xors it onto the input. CFB feeds the ciphertext back as the next chain. Only ECB
  // leaves ctx->chain untouched.
  switch (ctx->mode) {
    case kAesModeECB:
      std::memcpy(block, in, 16);
      aesEncryptBlock(&ctx->key, block);
      std::memcpy(out, block, 16);
      break;
    case kAesModeCBC:
      Xor16(block, in, ctx->chain);
      aesEncryptBlock(&ctx->key, block);
      std::memcpy(ctx->chain, block, 16);
      std::memcpy(out, block, 16);
      break;
    case kAesModeOFB:
      aesEncryptBlock(&ctx->key, ctx->chain);
      Xor16(out, in, ctx->chain);
      break;
    case kAesModeCFB:
      aesEncryptBlock(&ctx->key, ctx->chain);
      Xor16(ctx->chain, ctx->chain, in);
      std::memcpy(out, ctx->chain, 16);
      break;
  }
}

}  // namespace

void aesModeInit(int mode, int padding, const uint8_t* iv, AesModeContext* ctx) {
  ctx->mode = mode;
  ctx->padding = padding;
  if (iv) std::memcpy(ctx->iv, iv, 16);
  else std::memset(ctx->iv, 0, 16);
}

int aesExpandKey(const uint8_t* key, size_t keyLength, AesKeySchedule* schedule) {
  // A rejected length returns before the schedule is touched.
  if (keyLength != 16 && keyLength != 24 && keyLength != 32) return kAesErrorKeyLength;
  const AesTables& t = Tables();
  int nk = static_cast<int>(keyLength / 4);
  // Example: a 16-byte key gives Nk 4 and 10 rounds, so 44 words; a 32-byte key gives 14 rounds
  // and 60 words, the array's full size.
  int nr = nk + 6;
  schedule->Nk = nk;
  uint32_t* w = schedule->words;
  for (int i = 0; i < nk; ++i) w[i] = LoadLE(key + 4 * i);
  for (int i = nk; i < 4 * (nr + 1); ++i) {
    uint32_t temp = w[i - 1];
    // Every Nk words, the previous word is rotated by one byte (a right shift in this
    // little-endian layout), substituted and xored with the round constant. 256-bit keys also
    // substitute halfway, where i % 8 == 4.
    if (i % nk == 0) temp = SubWord(t, (temp >> 8) | (temp << 24)) ^ t.rcon[i / nk - 1];
    else if (nk > 6 && i % nk == 4) temp = SubWord(t, temp);
    w[i] = w[i - nk] ^ temp;
  }
  return 0;
}

int aesSetKey(const uint8_t* key, size_t keyLength, AesModeContext* ctx) {
  return aesExpandKey(key, keyLength, &ctx->key);
}

int aesModeReset(AesModeContext* ctx) {
  ctx->count = 0;
  // ECB ignores the chain, so only the other modes restart from the IV. The reset must follow init
  // and key setup and come before the first update.
  if (ctx->mode != kAesModeECB) std::memcpy(ctx->chain, ctx->iv, 16);
  return 0;
}

void aesEncryptBlock(const AesKeySchedule* schedule, uint8_t block[16]) {
  const AesTables& t = Tables();
  int nr = schedule->Nk + 6;
  const uint32_t* rk = schedule->words;
  uint32_t s[4], u[4];
  // Round 0 only adds the key. Rounds 1 to nr - 1 use the combined tables, and the last round uses
  // fs, which carries no MixColumns.
  for (int c = 0; c < 4; ++c) s[c] = LoadLE(block + 4 * c) ^ rk[c];
  for (int round = 1; round < nr; ++round) {
    rk += 4;
    // Column c takes byte r from column c + r, which folds ShiftRows into the lookups.
    for (int c = 0; c < 4; ++c)
      u[c] = t.ft[0][s[c] & 0xff] ^ t.ft[1][(s[(c + 1) & 3] >> 8) & 0xff] ^ t.ft[2][(s[(c + 2) & 3] >> 16) & 0xff] ^
             t.ft[3][s[(c + 3) & 3] >> 24] ^ rk[c];
    std::memcpy(s, u, sizeof s);
  }
  rk += 4;
  for (int c = 0; c < 4; ++c)
    u[c] = t.fs[0][s[c] & 0xff] ^ t.fs[1][(s[(c + 1) & 3] >> 8) & 0xff] ^ t.fs[2][(s[(c + 2) & 3] >> 16) & 0xff] ^
           t.fs[3][s[(c + 3) & 3] >> 24] ^ rk[c];
  for (int c = 0; c < 4; ++c) StoreLE(u[c], block + 4 * c);
}

int aesModeUpdate(AesModeContext* ctx, const uint8_t* input, size_t length, uint8_t* output, size_t* outLength) {
  if (ctx->mode < kAesModeECB || ctx->mode > kAesModeCFB) return kAesErrorMode;
  // Input that leaves fewer than 16 bytes in total is only buffered, and nothing is written.
  if (ctx->count + length <= 15) {
    if (length) std::memcpy(ctx->partial + ctx->count, input, length);
    ctx->count += static_cast<uint32_t>(length);
    *outLength = 0;
    return 0;
  }
  // The output is written from the first block on while the input is still being read, so the same
  // buffer is refused. The output must hold (count + length) / 16 whole blocks.
  if (input == output) return kAesErrorMode;
  size_t written = 0;
  // Example: count 5 and length 30 first complete the buffered block with 11 bytes, then process
  // one full block, leaving 3 bytes buffered; 32 bytes are written.
  size_t take = 16 - ctx->count;
  std::memcpy(ctx->partial + ctx->count, input, take);
  ProcessBlock(ctx, ctx->partial, output);
  written += 16;
  input += take;
  length -= take;
  while (length >= 16) {
    ProcessBlock(ctx, input, output + written);
    written += 16;
    input += 16;
    length -= 16;
  }
  if (length) std::memcpy(ctx->partial, input, length);
  ctx->count = static_cast<uint32_t>(length);
  *outLength = written;
  return 0;
}

int aesPadBlock(uint8_t* block, uint32_t count, int padding) {
  if (padding == kAesPaddingPKCS7) {
    // count runs 0 to 15, so PKCS#7 always adds 1 to 16 bytes; an empty buffer gets a whole block
    // of value 16.
    uint32_t pad = 16 - count;
    std::memset(block + count, static_cast<int>(pad), pad);
    return static_cast<int>(pad);
  }
  if (padding == kAesPaddingNone) return count == 0 ? 0 : kAesErrorPartial;
  return kAesErrorMode;
}

int aesModeFinish(AesModeContext* ctx, uint8_t* output, size_t* outLength) {
  switch (ctx->mode) {
    case kAesModeECB:
    case kAesModeCBC: {
      int r = aesPadBlock(ctx->partial, ctx->count, ctx->padding);
      // Error codes all lie above 16 while pad lengths run 1 to 16, and this test tells them
      // apart.
      if (r > 16) return r;
      // Zero comes only from no padding with nothing buffered.
      if (r == 0) {
        *outLength = 0;
        return 0;
      }
      ProcessBlock(ctx, ctx->partial, output);
      ctx->count = 0;
      *outLength = 16;
      return 0;
    }
    case kAesModeOFB:
      // OFB and CFB need no padding: one more keystream block covers the leftover bytes, and only
      // count bytes are written.
      aesEncryptBlock(&ctx->key, ctx->chain);
      for (uint32_t i = 0; i < ctx->count; ++i) output[i] = static_cast<uint8_t>(ctx->partial[i] ^ ctx->chain[i]);
      *outLength = ctx->count;
      ctx->count = 0;
      return 0;
    case kAesModeCFB:
      aesEncryptBlock(&ctx->key, ctx->chain);
      for (uint32_t i = 0; i < ctx->count; ++i) ctx->chain[i] ^= ctx->partial[i];
      std::memcpy(output, ctx->chain, ctx->count);
      *outLength = ctx->count;
      ctx->count = 0;
      return 0;
    default:
      return kAesErrorMode;
  }
}

std::string base64Encode(const uint8_t* bytes, size_t length) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each started group of three bytes.
  out.reserve((length + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    uint32_t v = (static_cast<uint32_t>(bytes[i]) << 16) | (static_cast<uint32_t>(bytes[i + 1]) << 8) | bytes[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One leftover byte gives two characters and "=="; two leftover bytes give three characters and
  // "=". Example: 4 bytes give 8 characters.
  if (length - i == 1) {
    uint32_t v = static_cast<uint32_t>(bytes[i]) << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (length - i == 2) {
    uint32_t v = (static_cast<uint32_t>(bytes[i]) << 16) | (static_cast<uint32_t>(bytes[i + 1]) << 8);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

int aesEncryptPayload(const uint8_t* input, size_t length, uint8_t** output, size_t* outLength, const char* key) {
  // Only the first 16 bytes of the key text are used, so a shorter key is refused.
  if (!key || std::strlen(key) < 16 || !output || !outLength || (length && !input)) return -1;
  // The buffer holds the ciphertext (one block more than whole blocks) with
  // room to spare; sizes are computed in size_t, and an input whose buffer
  // size would not fit is refused.
  if (length > (std::numeric_limits<size_t>::max() - 24) / 2) return -1;
  // Example: 20 input bytes get a 64-byte buffer, and their ciphertext is 32 bytes.
  size_t size = 2 * length + 24;
  uint8_t* buffer = new (std::nothrow) uint8_t[size];
  if (!buffer) return -1;
  std::memset(buffer, 0, length + 4);
  AesModeContext ctx;
  // A null IV leaves it all zero, and ECB never reads it.
  aesModeInit(kAesModeECB, kAesPaddingPKCS7, nullptr, &ctx);
  size_t updated = 0, finished = 0;
  int r = aesSetKey(reinterpret_cast<const uint8_t*>(key), 16, &ctx);
  if (r == 0) r = aesModeReset(&ctx);
  if (r == 0) r = aesModeUpdate(&ctx, input, length, buffer, &updated);
  if (r == 0) r = aesModeFinish(&ctx, buffer + updated, &finished);
  // The error code of any step becomes -1, after the buffer is released.
  if (r != 0) {
    delete[] buffer;
    return -1;
  }
  *output = buffer;
  *outLength = updated + finished;
  return 0;
}
