// A HEIC whose primary picture is a grid of rows x cols tiles that all
// point at the one picture of a real HEIC (made by libheif's encoder): the
// file stays the size of that one picture while the grid claims rows x cols
// times its pixels. Box by box: ftyp kept, a new meta (hdlr kept; pitm, iinf,
// iref, iloc, iprp rewritten with the grid item added) and one mdat holding
// the tile's data and the grid's description.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zk::test {

namespace heicgrid {

using Bytes = std::vector<uint8_t>;

inline uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
inline uint32_t Be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
inline void Put16(Bytes& b, uint32_t v) { b.push_back(uint8_t(v >> 8)), b.push_back(uint8_t(v)); }
inline void Put32(Bytes& b, uint32_t v) { Put16(b, v >> 16), Put16(b, v & 0xFFFF); }
inline Bytes Box(const char* type, const Bytes& body, int version = -1, uint32_t flags = 0) {
  Bytes b;
  Put32(b, uint32_t(8 + (version >= 0 ? 4 : 0) + body.size()));
  b.insert(b.end(), type, type + 4);
  if (version >= 0) Put32(b, uint32_t(version) << 24 | flags);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

struct Child {
  std::string type;
  const uint8_t* body;  // after the header
  std::size_t size;     // of the body
  const uint8_t* whole;
  std::size_t wholeSize;
};
inline std::vector<Child> Children(const uint8_t* p, std::size_t n) {
  std::vector<Child> out;
  std::size_t at = 0;
  while (at + 8 <= n) {
    const uint32_t size = Be32(p + at);
    if (size < 8 || at + size > n) break;
    out.push_back({std::string(reinterpret_cast<const char*>(p + at + 4), 4), p + at + 8, size - 8u, p + at, size});
    at += size;
  }
  return out;
}

}  // namespace heicgrid

// Empty when the picture is not laid out as libheif writes one.
inline std::vector<uint8_t> MakeHeicGrid(const std::vector<uint8_t>& heic, int rows, int cols, int tileW, int tileH) {
  using namespace heicgrid;
  const auto top = Children(heic.data(), heic.size());
  const Child *ftyp = nullptr, *meta = nullptr;
  for (const auto& c : top) {
    if (c.type == "ftyp") ftyp = &c;
    if (c.type == "meta") meta = &c;
  }
  if (!ftyp || !meta || meta->size < 4) return {};
  const auto inner = Children(meta->body + 4, meta->size - 4);
  const Child *hdlr = nullptr, *pitm = nullptr, *iloc = nullptr, *iprp = nullptr;
  for (const auto& c : inner) {
    if (c.type == "hdlr") hdlr = &c;
    if (c.type == "pitm") pitm = &c;
    if (c.type == "iloc") iloc = &c;
    if (c.type == "iprp") iprp = &c;
  }
  if (!hdlr || !pitm || !iloc || !iprp) return {};
  const uint32_t tile = Be16(pitm->body + 4);
  // The tile's one extent (iloc as libheif writes it: version 0 or 1, one
  // extent per item).
  const uint8_t* l = iloc->body;
  const int version = l[0];
  const int offSize = l[4] >> 4, lenSize = l[4] & 15, baseSize = l[5] >> 4;
  std::size_t at = 6;
  auto readN = [&](int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | l[at++];
    return v;
  };
  const uint32_t count = Be16(l + at);
  at += 2;
  uint64_t tileOffset = 0, tileLength = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t id = Be16(l + at);
    at += 2;
    if (version >= 1) at += 2;  // construction method
    at += 2;                    // data reference index
    const uint64_t base = readN(baseSize);
    const uint32_t extents = Be16(l + at);
    at += 2;
    for (uint32_t e = 0; e < extents; ++e) {
      const uint64_t off = readN(offSize), len = readN(lenSize);
      if (id == tile) tileOffset = base + off, tileLength = len;
    }
  }
  if (tileLength == 0 || tileOffset + tileLength > heic.size()) return {};
  const uint32_t grid = tile + 1000;

  // ipco gains the grid's size; ipma gains the grid's association.
  const auto props = Children(iprp->body, iprp->size);
  const Child *ipco = nullptr, *ipma = nullptr;
  for (const auto& c : props) {
    if (c.type == "ipco") ipco = &c;
    if (c.type == "ipma") ipma = &c;
  }
  if (!ipco || !ipma || ipma->body[3] != 0 || ipma->body[0] != 0) return {};
  const std::size_t propCount = Children(ipco->body, ipco->size).size();
  Bytes ispe;
  Put32(ispe, uint32_t(cols * tileW));
  Put32(ispe, uint32_t(rows * tileH));
  Bytes ipcoBody(ipco->body, ipco->body + ipco->size);
  const Bytes ispeBox = Box("ispe", ispe, 0);
  ipcoBody.insert(ipcoBody.end(), ispeBox.begin(), ispeBox.end());
  Bytes ipmaBody;
  const uint32_t entries = Be32(ipma->body + 4);
  Put32(ipmaBody, entries + 1);
  ipmaBody.insert(ipmaBody.end(), ipma->body + 8, ipma->body + ipma->size);
  Put16(ipmaBody, grid);
  ipmaBody.push_back(1);
  ipmaBody.push_back(uint8_t(propCount + 1));
  Bytes iprpBody = Box("ipco", ipcoBody);
  const Bytes ipmaBox = Box("ipma", ipmaBody, 0);
  iprpBody.insert(iprpBody.end(), ipmaBox.begin(), ipmaBox.end());

  Bytes pitmBody;
  Put16(pitmBody, grid);
  auto infe = [](uint32_t id, const char* type) {
    Bytes b;
    Put16(b, id);
    Put16(b, 0);
    b.insert(b.end(), type, type + 4);
    b.push_back(0);
    return Box("infe", b, 2);
  };
  Bytes iinfBody;
  Put16(iinfBody, 2);
  for (const Bytes& e : {infe(tile, "hvc1"), infe(grid, "grid")}) iinfBody.insert(iinfBody.end(), e.begin(), e.end());
  Bytes dimg;
  Put16(dimg, grid);
  Put16(dimg, uint32_t(rows * cols));
  for (int i = 0; i < rows * cols; ++i) Put16(dimg, tile);
  const Bytes irefBody = Box("dimg", dimg);

  Bytes gridData = {0, 0, uint8_t(rows - 1), uint8_t(cols - 1)};
  Put16(gridData, uint32_t(cols * tileW));
  Put16(gridData, uint32_t(rows * tileH));

  // iloc (version 0, 4-byte offsets and lengths) once the mdat's place is known.
  auto makeMeta = [&](uint32_t mdatData) {
    Bytes ilocBody = {0x44, 0x00};
    Put16(ilocBody, 2);
    for (const auto& [id, off, len] : {std::tuple<uint32_t, uint32_t, uint32_t>{tile, mdatData, uint32_t(tileLength)},
                                       {grid, mdatData + uint32_t(tileLength), uint32_t(gridData.size())}}) {
      Put16(ilocBody, id);
      Put16(ilocBody, 0);
      Put16(ilocBody, 1);
      Put32(ilocBody, off);
      Put32(ilocBody, len);
    }
    Bytes body(hdlr->whole, hdlr->whole + hdlr->wholeSize);
    for (const Bytes& b : {Box("pitm", pitmBody, 0), Box("iinf", iinfBody, 0), Box("iref", irefBody, 0),
                           Box("iloc", ilocBody, 0), Box("iprp", iprpBody)})
      body.insert(body.end(), b.begin(), b.end());
    return Box("meta", body, 0);
  };
  const std::size_t metaSize = makeMeta(0).size();
  Bytes out(ftyp->whole, ftyp->whole + ftyp->wholeSize);
  const Bytes metaBox = makeMeta(uint32_t(out.size() + metaSize + 8));
  out.insert(out.end(), metaBox.begin(), metaBox.end());
  Bytes mdat(heic.begin() + long(tileOffset), heic.begin() + long(tileOffset + tileLength));
  mdat.insert(mdat.end(), gridData.begin(), gridData.end());
  const Bytes mdatBox = Box("mdat", mdat);
  out.insert(out.end(), mdatBox.begin(), mdatBox.end());
  return out;
}

}  // namespace zk::test
