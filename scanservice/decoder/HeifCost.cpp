#include "scanservice/decoder/HeifCost.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "scanservice/PictureDecoder.h"

namespace zk::scanservice {

namespace {

// Most items, references, extents and properties read; a file that names
// more is not followed.
constexpr uint32_t kMaxItems = 4096;
constexpr uint32_t kMaxExtents = 64;
constexpr uint32_t kMaxProperties = 4096;
// Derived pictures of derived pictures, at most this deep.
constexpr int kMaxDepth = 4;

// A bounds-checked big-endian reader over one box's body.
class Reader {
 public:
  Reader(const uint8_t* p, std::size_t n) : p_(p), n_(n) {}
  bool ok() const { return ok_; }
  std::size_t left() const { return ok_ ? n_ - at_ : 0; }
  const uint8_t* here() const { return p_ + at_; }
  uint64_t N(int bytes) {
    if (bytes == 0) return 0;
    if (!ok_ || bytes < 0 || bytes > 8 || n_ - at_ < std::size_t(bytes)) {
      ok_ = false;
      return 0;
    }
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | p_[at_++];
    return v;
  }
  uint32_t U8() { return uint32_t(N(1)); }
  uint32_t U16() { return uint32_t(N(2)); }
  uint32_t U32() { return uint32_t(N(4)); }
  void Skip(std::size_t bytes) {
    if (!ok_ || n_ - at_ < bytes) ok_ = false;
    else at_ += bytes;
  }

 private:
  const uint8_t* p_;
  std::size_t n_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

struct Box {
  std::string_view type;
  const uint8_t* body;
  std::size_t size;
};

// The child boxes of a body; false when one does not fit it.
bool Children(const uint8_t* p, std::size_t n, std::vector<Box>* out) {
  std::size_t at = 0;
  while (at < n) {
    if (n - at < 8) return false;
    Reader r(p + at, n - at);
    uint64_t size = r.U32();
    const std::string_view type(reinterpret_cast<const char*>(p + at + 4), 4);
    r.Skip(4);
    std::size_t header = 8;
    if (size == 1) {
      size = r.N(8);
      header = 16;
    } else if (size == 0) {
      size = n - at;
    }
    if (!r.ok() || size < header || size > n - at) return false;
    out->push_back({type, p + at + header, std::size_t(size - header)});
    at += std::size_t(size);
    if (out->size() > kMaxItems) return false;
  }
  return true;
}

const Box* Find(const std::vector<Box>& boxes, std::string_view type) {
  for (const auto& b : boxes)
    if (b.type == type) return &b;
  return nullptr;
}

struct Extent {
  uint64_t offset, length;
};

struct Item {
  std::string_view type;
  std::vector<Extent> extents;
  uint32_t method = 0;  // construction method: 0 file offsets, 1 inside idat
  uint64_t width = 0, height = 0;
  // HEVC: the largest picture a sequence parameter set of its hvcC names
  // (the decoder makes the picture that size, whatever ispe says).
  // AV1 the same, from the sequence headers of its av1C.
  uint64_t codedPixels = 0;
  bool hevc = false, av1 = false;
  std::vector<uint32_t> derivedFrom;  // dimg: the pictures this one is made of
  std::vector<uint32_t> alpha;        // auxl: pictures that refer to this one as their master
};

bool ReadInfe(const Box& b, std::map<uint32_t, Item>& items) {
  Reader r(b.body, b.size);
  const uint32_t version = r.U8();
  r.Skip(3);
  if (version < 2) return true;  // no item type: nothing decoded from it
  const uint32_t id = version == 2 ? r.U16() : r.U32();
  r.Skip(2);
  if (!r.ok() || r.left() < 4) return false;
  items[id].type = std::string_view(reinterpret_cast<const char*>(r.here()), 4);
  return true;
}

bool ReadIinf(const Box& b, std::map<uint32_t, Item>& items) {
  if (b.size < 4) return false;
  const int version = b.body[0];
  const std::size_t skip = 4 + (version == 0 ? 2 : 4);
  if (b.size < skip) return false;
  std::vector<Box> entries;
  if (!Children(b.body + skip, b.size - skip, &entries)) return false;
  for (const auto& e : entries)
    if (e.type == "infe" && !ReadInfe(e, items)) return false;
  return true;
}

bool ReadIloc(const Box& b, std::map<uint32_t, Item>& items) {
  Reader r(b.body, b.size);
  const uint32_t version = r.U8();
  r.Skip(3);
  if (version > 2) return false;
  const uint32_t sizes = r.U16();
  const int offSize = int(sizes >> 12), lenSize = int(sizes >> 8 & 15), baseSize = int(sizes >> 4 & 15);
  const int indexSize = version >= 1 ? int(sizes & 15) : 0;
  const uint32_t count = version < 2 ? r.U16() : r.U32();
  if (!r.ok() || count > kMaxItems) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t id = version < 2 ? r.U16() : r.U32();
    uint32_t method = 0;
    if (version >= 1) method = r.U16() & 15;
    r.Skip(2);  // data reference
    const uint64_t base = r.N(baseSize);
    const uint32_t extents = r.U16();
    if (!r.ok() || extents > kMaxExtents) return false;
    Item& item = items[id];
    item.method = method;
    item.extents.clear();
    for (uint32_t e = 0; e < extents; ++e) {
      r.N(indexSize);
      const uint64_t off = r.N(offSize), len = r.N(lenSize);
      if (off > UINT64_MAX - base) return false;
      item.extents.push_back({base + off, len});
    }
    if (!r.ok()) return false;
  }
  return true;
}

bool ReadIref(const Box& b, std::map<uint32_t, Item>& items) {
  if (b.size < 4) return false;
  const int version = b.body[0];
  std::vector<Box> refs;
  if (!Children(b.body + 4, b.size - 4, &refs)) return false;
  std::size_t total = 0;
  for (const auto& ref : refs) {
    Reader r(ref.body, ref.size);
    const uint32_t from = version == 0 ? r.U16() : r.U32();
    const uint32_t count = r.U16();
    if (!r.ok() || (total += count) > kMaxItems * 4) return false;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t to = version == 0 ? r.U16() : r.U32();
      if (!r.ok()) return false;
      if (ref.type == "dimg") items[from].derivedFrom.push_back(to);
      if (ref.type == "auxl") items[to].alpha.push_back(from);
    }
  }
  return true;
}

// Exp-Golomb and fixed-width fields of a NAL unit's payload, emulation
// prevention bytes (00 00 03) taken out.
class Bits {
 public:
  Bits(const uint8_t* p, std::size_t n, bool nal = true) {
    for (std::size_t i = 0; i < n && bytes_.size() < 512; ++i) {
      if (nal && i >= 2 && p[i] == 3 && p[i - 1] == 0 && p[i - 2] == 0) continue;
      bytes_.push_back(p[i]);
    }
  }
  bool ok() const { return ok_; }
  uint32_t U(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      if (at_ >= bytes_.size() * 8) {
        ok_ = false;
        return 0;
      }
      v = v << 1 | ((bytes_[at_ / 8] >> (7 - at_ % 8)) & 1);
      ++at_;
    }
    return v;
  }
  void Skip(int n) {
    for (; n > 24; n -= 24) U(24);
    U(n);
  }
  uint64_t Ue() {
    int zeros = 0;
    while (ok_ && U(1) == 0)
      if (++zeros > 31) ok_ = false;
    if (!ok_) return 0;
    return ((uint64_t(1) << zeros) - 1) + U(zeros);
  }

 private:
  std::vector<uint8_t> bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// The picture size (luma samples) an HEVC sequence parameter set names;
// nullopt when it cannot be read.
std::optional<uint64_t> SpsPixels(const uint8_t* nal, std::size_t size) {
  Bits b(nal, size);
  b.Skip(16);  // NAL unit header
  b.Skip(4);   // video parameter set id
  const uint32_t subLayers = b.U(3);
  b.Skip(1);
  b.Skip(96);  // general profile, tier and level
  bool profile[8] = {}, level[8] = {};
  for (uint32_t i = 0; i < subLayers; ++i) {
    profile[i] = b.U(1);
    level[i] = b.U(1);
  }
  if (subLayers > 0) b.Skip(2 * int(8 - subLayers));
  for (uint32_t i = 0; i < subLayers; ++i) {
    if (profile[i]) b.Skip(88);
    if (level[i]) b.Skip(8);
  }
  b.Ue();  // its own id
  if (b.Ue() == 3) b.Skip(1);  // chroma format; separate colour planes
  const uint64_t w = b.Ue(), h = b.Ue();
  if (!b.ok()) return std::nullopt;
  return w * h;
}

// The largest picture size an AV1 sequence header names; nullopt when it
// cannot be read.
std::optional<uint64_t> SequenceHeaderPixels(const uint8_t* p, std::size_t size) {
  Bits b(p, size, false);
  b.Skip(3);  // profile
  b.Skip(1);  // still picture
  if (b.U(1)) {
    b.Skip(5);  // reduced header: one level
  } else {
    bool decoderModel = false;
    int delayBits = 0;
    if (b.U(1)) {  // timing info
      b.Skip(64);
      if (b.U(1)) {  // equal picture interval: uvlc
        int zeros = 0;
        while (b.ok() && b.U(1) == 0)
          if (++zeros > 32) return std::nullopt;
        b.Skip(zeros);
      }
      decoderModel = b.U(1);
      if (decoderModel) {
        delayBits = int(b.U(5)) + 1;
        b.Skip(32 + 5 + 5);
      }
    }
    const bool displayDelay = b.U(1);
    const uint32_t points = b.U(5) + 1;
    for (uint32_t i = 0; i < points && b.ok(); ++i) {
      b.Skip(12);
      if (b.U(5) > 7) b.Skip(1);
      if (decoderModel && b.U(1)) b.Skip(2 * delayBits + 1);
      if (displayDelay && b.U(1)) b.Skip(4);
    }
  }
  const int wBits = int(b.U(4)) + 1, hBits = int(b.U(4)) + 1;
  const uint64_t w = uint64_t(b.U(wBits)) + 1, h = uint64_t(b.U(hBits)) + 1;
  if (!b.ok()) return std::nullopt;
  return w * h;
}

// The largest picture the sequence headers among AV1 OBUs name (0 when
// none does); nullopt when one cannot be read.
std::optional<uint64_t> ObusPixels(const uint8_t* p, std::size_t size) {
  uint64_t most = 0;
  std::size_t at = 0;
  while (at < size) {
    const uint8_t header = p[at++];
    const uint32_t type = header >> 3 & 15;
    if (header & 4) ++at;  // extension
    uint64_t length = 0;
    if (header & 2) {
      for (int i = 0;; ++i) {
        if (at >= size || i == 8) return std::nullopt;
        length |= uint64_t(p[at] & 0x7F) << (7 * i);
        if (!(p[at++] & 0x80)) break;
      }
    } else {
      length = at <= size ? size - at : 0;
    }
    if (at > size || length > size - at) return std::nullopt;
    if (type == 1) {
      const auto pixels = SequenceHeaderPixels(p + at, std::size_t(length));
      if (!pixels) return std::nullopt;
      most = std::max(most, *pixels);
    }
    at += std::size_t(length);
  }
  return most;
}

// The sequence parameter sets of an hvcC box: false when one cannot be read.
bool ReadHvcC(const Box& p, Item& item) {
  item.hevc = true;
  Reader r(p.body, p.size);
  r.Skip(22);
  const uint32_t arrays = r.U8();
  for (uint32_t a = 0; a < arrays && r.ok(); ++a) {
    const uint32_t type = r.U8() & 0x3F;
    const uint32_t count = r.U16();
    for (uint32_t k = 0; k < count && r.ok(); ++k) {
      const uint32_t length = r.U16();
      if (!r.ok() || r.left() < length) return false;
      if (type == 33) {
        const auto pixels = SpsPixels(r.here(), length);
        if (!pixels) return false;
        item.codedPixels = std::max(item.codedPixels, *pixels);
      }
      r.Skip(length);
    }
  }
  return r.ok();
}

bool ReadIprp(const Box& b, std::map<uint32_t, Item>& items) {
  std::vector<Box> boxes;
  if (!Children(b.body, b.size, &boxes)) return false;
  const Box* ipco = Find(boxes, "ipco");
  if (!ipco) return false;
  std::vector<Box> properties;
  if (!Children(ipco->body, ipco->size, &properties) || properties.size() > kMaxProperties) return false;
  for (const auto& ipma : boxes) {
    if (ipma.type != "ipma") continue;
    Reader r(ipma.body, ipma.size);
    const uint32_t version = r.U8();
    const uint32_t flags = uint32_t(r.N(3));
    const uint32_t entries = r.U32();
    if (!r.ok() || entries > kMaxItems) return false;
    for (uint32_t e = 0; e < entries; ++e) {
      const uint32_t id = version < 1 ? r.U16() : r.U32();
      const uint32_t n = r.U8();
      for (uint32_t k = 0; k < n; ++k) {
        const uint32_t index = (flags & 1) ? (r.U16() & 0x7FFF) : (r.U8() & 0x7F);
        if (!r.ok()) return false;
        if (index == 0 || index > properties.size()) continue;
        const Box& p = properties[index - 1];
        if (p.type == "hvcC" && !ReadHvcC(p, items[id])) return false;
        if (p.type == "av1C") {
          // Four bytes of its own, then the configuration OBUs.
          const auto pixels = p.size >= 4 ? ObusPixels(p.body + 4, p.size - 4) : std::nullopt;
          if (!pixels) return false;
          items[id].av1 = true;
          items[id].codedPixels = std::max(items[id].codedPixels, *pixels);
        }
        if (p.type != "ispe") continue;
        Reader s(p.body, p.size);
        s.Skip(4);
        const uint64_t w = s.U32(), h = s.U32();
        if (!s.ok()) return false;
        items[id].width = w;
        items[id].height = h;
      }
    }
  }
  return true;
}

bool Derived(std::string_view type) { return type == "grid" || type == "iovl" || type == "iden"; }

// The first bytes of an item's data (at most `want`), from the file or
// from the meta box's idat; nullopt when its extents are elsewhere.
std::optional<std::vector<uint8_t>> ItemData(const Item& item, const uint8_t* file, std::size_t fileSize,
                                             const Box* idat, std::size_t want) {
  const uint8_t* base = item.method == 0 ? file : item.method == 1 && idat ? idat->body : nullptr;
  const std::size_t size = item.method == 0 ? fileSize : idat ? idat->size : 0;
  if (!base) return std::nullopt;
  std::vector<uint8_t> out;
  for (const Extent& e : item.extents) {
    if (out.size() >= want) break;
    if (e.offset > size) return std::nullopt;
    const uint64_t length = e.length == 0 ? size - e.offset : e.length;
    if (length > size - e.offset) return std::nullopt;
    const std::size_t take = std::size_t(std::min<uint64_t>(length, want - out.size()));
    out.insert(out.end(), base + e.offset, base + e.offset + take);
  }
  return out;
}

// The canvas a grid or overlay is drawn on, as its data gives it (not its
// ispe, which the decoder does not size it by): width times height.
std::optional<uint64_t> CanvasPixels(const Item& item, const std::vector<uint8_t>& data) {
  // grid: version, flags, rows - 1, columns - 1; overlay: version, flags,
  // four 16-bit fill colour values. Then width and height, of 32 bits each
  // when flags bit 0 is set, else of 16.
  const std::size_t at = item.type == "grid" ? 4 : 10;
  if (data.size() < at || data[0] != 0) return std::nullopt;
  Reader r(data.data() + at, data.size() - at);
  const int bytes = (data[1] & 1) ? 4 : 2;
  const uint64_t w = r.N(bytes), h = r.N(bytes);
  if (!r.ok()) return std::nullopt;
  return w * h;
}

struct Walk {
  const std::map<uint32_t, Item>& items;
  const uint8_t* file;
  std::size_t fileSize;
  const Box* idat;
  HeifCost cost;
  std::vector<std::pair<uint64_t, uint64_t>> ranges;  // [begin, end) read

  bool Add(uint32_t id, int depth) {
    if (depth > kMaxDepth) return false;
    const auto it = items.find(id);
    if (it == items.end()) return false;
    const Item& item = it->second;
    if (Derived(item.type)) {
      if (item.derivedFrom.empty()) return false;
      const uint64_t before = cost.decodedPixels;
      for (uint32_t from : item.derivedFrom)
        if (!Add(from, depth + 1)) return false;
      // A grid or an overlay is drawn on a canvas of its own size, which
      // its parts need not fill: what it hands out is counted whole.
      if (item.type != "iden") {
        const auto data = ItemData(item, file, fileSize, idat, 32);
        const auto canvas = data ? CanvasPixels(item, *data) : std::nullopt;
        if (!canvas || *canvas > kMaxDecodedPixels * 16) return false;
        const uint64_t parts = cost.decodedPixels - before;
        if (*canvas > parts) cost.decodedPixels = before + *canvas;
        if (cost.decodedPixels > kMaxDecodedPixels * 16) return false;
      }
    } else {
      // Only the coded pictures the decoder has a codec for; an item with no
      // type (no infe) or of another kind is not a picture to decode.
      if (item.type != "hvc1" && item.type != "av01") return false;
      if (item.width == 0 || item.height == 0) return false;
      if (++cost.decodes > kMaxDecodes) return false;
      uint64_t pixels = item.width * item.height;  // each at most 2^32
      if (item.hevc || item.av1) {
        // Parameter sets in the coded data itself count as those of the
        // configuration box.
        const auto named = DataCodedPixels(item);
        if (!named || *named > kMaxDecodedPixels * 16) return false;
        pixels = std::max({pixels, item.codedPixels, *named});
      }
      cost.decodedPixels += pixels;
      if (cost.decodedPixels > kMaxDecodedPixels * 16) return false;
      for (const Extent& e : item.extents) {
        if (item.method != 0) continue;  // inside the meta box, already counted as its bytes
        const uint64_t begin = std::min<uint64_t>(e.offset, fileSize);
        // A length of 0 reads to the end of the file.
        const uint64_t end =
            e.length == 0 ? fileSize : std::min<uint64_t>(fileSize, begin + std::min<uint64_t>(e.length, fileSize));
        if (end > begin) ranges.emplace_back(begin, end);
      }
    }
    for (uint32_t a : item.alpha)
      if (a != id && !Add(a, depth + 1)) return false;
    return true;
  }

  // The largest picture a parameter set in an item's coded data names: the
  // sequence parameter sets among an HEVC item's NAL units (4-byte
  // lengths, as the decoder reads them), the sequence headers among an AV1
  // item's OBUs.
  std::optional<uint64_t> DataCodedPixels(const Item& item) {
    if (item.method != 0) return uint64_t(0);
    uint64_t most = 0;
    // The OBUs of AV1 data in several extents run on from one to the next.
    std::vector<uint8_t> joined;
    for (const Extent& e : item.extents) {
      if (e.offset >= fileSize) continue;
      const uint64_t end =
          e.length == 0 ? fileSize : std::min<uint64_t>(fileSize, e.offset + std::min<uint64_t>(e.length, fileSize));
      if (item.av1) {
        if (item.extents.size() > 1) {
          joined.insert(joined.end(), file + e.offset, file + end);
          continue;
        }
        const auto pixels = ObusPixels(file + e.offset, std::size_t(end - e.offset));
        if (!pixels) return std::nullopt;
        most = std::max(most, *pixels);
        continue;
      }
      uint64_t at = e.offset;
      while (end - at >= 6) {
        const uint64_t length =
            uint64_t(file[at]) << 24 | uint64_t(file[at + 1]) << 16 | uint64_t(file[at + 2]) << 8 | file[at + 3];
        at += 4;
        const uint64_t take = std::min<uint64_t>(length, end - at);
        if (take >= 2 && (file[at] >> 1 & 0x3F) == 33) {
          const auto pixels = SpsPixels(file + at, std::size_t(take));
          if (!pixels) return std::nullopt;
          most = std::max(most, *pixels);
        }
        at += take;
      }
    }
    if (!joined.empty()) {
      const auto pixels = ObusPixels(joined.data(), joined.size());
      if (!pixels) return std::nullopt;
      most = std::max(most, *pixels);
    }
    return most;
  }

  uint64_t DistinctBytes() {
    std::sort(ranges.begin(), ranges.end());
    uint64_t total = 0, reach = 0;
    for (const auto& [b, e] : ranges) {
      const uint64_t from = std::max(b, reach);
      if (e > from) total += e - from;
      reach = std::max(reach, e);
    }
    return total;
  }
};

}  // namespace

std::optional<HeifCost> HeifDecodeCost(const uint8_t* data, std::size_t size, uint32_t item) {
  if (!data) return std::nullopt;
  // Bytes after the last whole box (free space of the medium, a cut tail)
  // are no reason to refuse: the whole boxes before them are read.
  std::vector<Box> top;
  Children(data, size, &top);
  const Box* meta = Find(top, "meta");
  if (!meta || meta->size < 4) return std::nullopt;
  std::vector<Box> inner;
  if (!Children(meta->body + 4, meta->size - 4, &inner)) return std::nullopt;
  std::map<uint32_t, Item> items;
  const Box* iinf = Find(inner, "iinf");
  const Box* iloc = Find(inner, "iloc");
  const Box* iprp = Find(inner, "iprp");
  if (!iinf || !iloc || !iprp) return std::nullopt;
  if (!ReadIinf(*iinf, items) || !ReadIloc(*iloc, items) || !ReadIprp(*iprp, items)) return std::nullopt;
  if (const Box* iref = Find(inner, "iref"); iref && !ReadIref(*iref, items)) return std::nullopt;
  if (items.size() > kMaxItems) return std::nullopt;
  Walk walk{items, data, size, Find(inner, "idat"), {}, {}};
  if (!walk.Add(item, 0)) return std::nullopt;
  walk.cost.codedBytes = walk.DistinctBytes();
  return walk.cost;
}

bool HeifCostAllowed(const HeifCost& cost) {
  if (cost.decodes == 0 || cost.decodes > kMaxDecodes || cost.decodedPixels > kMaxDecodeWorkPixels) return false;
  return cost.decodedPixels <= kCheapPixels ||
         cost.decodedPixels / std::max<uint64_t>(cost.codedBytes, 1) <= kMaxPixelsPerByte;
}

}  // namespace zk::scanservice
