#include "scan/ScanRecordWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/foundation/Files.h"
#include "scan/NSDeepScanFileModel.h"
#include "scan/NSFileData.h"
#include "scan/ScanRecordFile.h"

namespace {

constexpr size_t kFlushBytes = 1 << 20;

bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= size_t(w);
  }
  return true;
}

// The body of a property-list document: what lies between its <plist> and
// </plist> tags.
std::string Body(const std::string& xml) {
  const size_t open = xml.find("<plist");
  const size_t start = open == std::string::npos ? std::string::npos : xml.find('>', open);
  const size_t end = xml.rfind("</plist>");
  if (start == std::string::npos || end == std::string::npos || end < start) return std::string();
  return xml.substr(start + 1, end - start - 1);
}

// Text that may go into an XML element as it is, apart from the three
// characters escaped below.
bool Plain(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
  return true;
}

void AppendEscaped(std::string& out, const std::string& s) {
  for (char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
}

}  // namespace

ScanRecordWriter::~ScanRecordWriter() { Close(); }

void ScanRecordWriter::Close() {
  if (spool_ >= 0) ::close(spool_);
  spool_ = -1;
  pending_.clear();
  pending_.shrink_to_fit();
  spooled_ = 0;
  count_ = 0;
  failed_ = false;
  root_ = zk::PlistValue();
}

bool ScanRecordWriter::Open(const std::string& path, const zk::PlistValue& diskInfo, bool continueStored) {
  Close();
  path_ = path;
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
  if (!folder.empty()) zk::CreateDirectory(folder, true);
  // The spool lives beside the record (the same file system, no size
  // limit of a memory-backed folder) and has no name once open.
  std::string tmpl = path + ".entries.XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  spool_ = mkostemp(name.data(), O_CLOEXEC);
  if (spool_ < 0) return false;
  ::unlink(name.data());

  auto loaded = continueStored ? zk::ReadPlistDictionary(path) : std::nullopt;
  if (loaded && loaded->get("DiskInfo") && loaded->get("DiskInfo")->type() == zk::PlistValue::Type::Dictionary) {
    // The stored entries go to the spool one by one and leave memory.
    zk::PlistValue stored;
    auto& top = loaded->dictionary();
    if (auto it = top.find("ScanData"); it != top.end()) {
      if (it->second.type() == zk::PlistValue::Type::Array) stored = std::move(it->second);
      top.erase(it);
    }
    root_ = std::move(*loaded);
    for (const auto& entry : stored.array()) Append(entry);
    return true;
  }
  root_ = zk::PlistValue::Dictionary();
  root_.set("DiskInfo", diskInfo);
  root_.set("Version", zk::PlistValue::String("300"));
  return true;
}

std::string ScanRecordWriter::EntryXml(const zk::PlistValue& entry) {
  // Entries are dictionaries of texts: written here directly. Anything else
  // takes the property-list writer's form.
  bool simple = entry.type() == zk::PlistValue::Type::Dictionary;
  if (simple)
    for (const auto& [key, value] : entry.dictionary())
      if (value.type() != zk::PlistValue::Type::String || !Plain(key) || !Plain(value.string())) simple = false;
  if (!simple) return Body(zk::PlistToXml(entry));
  std::string out = "<dict>";
  for (const auto& [key, value] : entry.dictionary()) {
    out += "<key>";
    AppendEscaped(out, key);
    out += "</key><string>";
    AppendEscaped(out, value.string());
    out += "</string>";
  }
  out += "</dict>\n";
  return out;
}

std::string ScanRecordWriter::EntryXml(const NSFileData& file) {
  auto deep = file.DeepScanFile();
  const std::string name = file.FileName();
  const std::string ext = deep ? deep->Extname() : std::string();
  if (!deep || !Plain(name) || !Plain(ext)) {
    auto item = ScanRecordFile::Item(file);
    return item ? EntryXml(*item) : std::string();
  }
  // The keys in the order the record's dictionaries keep them.
  auto number = [](int64_t v) { return std::to_string(v); };
  std::string out = "<dict><key>Base</key><string>" + number(int64_t(deep->Base())) +
                    "</string><key>Extname</key><string>";
  AppendEscaped(out, ext);
  out += "</string><key>FileName</key><string>";
  AppendEscaped(out, name);
  out += "</string><key>FileSize</key><string>" + number(int64_t(deep->FileSize())) +
         "</string><key>Offset</key><string>" + number(int64_t(deep->Offset())) +
         "</string><key>ReadBlockSize</key><string>" + number(int64_t(deep->ReadBlockSize())) +
         "</string><key>ScanBlock</key><string>" + number(int64_t(deep->ScanBlockSize())) +
         "</string><key>Type</key><string>DeepScanFile</string></dict>\n";
  return out;
}

void ScanRecordWriter::Append(const zk::PlistValue& entry) { AppendXml(EntryXml(entry)); }

void ScanRecordWriter::AppendXml(const std::string& xml) {
  if (spool_ < 0 || xml.empty()) return;
  pending_ += xml;
  ++count_;
  if (pending_.size() >= kFlushBytes) Flush();
}

bool ScanRecordWriter::Flush() {
  if (pending_.empty()) return !failed_;
  if (!WriteAll(spool_, pending_.data(), pending_.size())) failed_ = true;
  else spooled_ += pending_.size();
  pending_.clear();
  return !failed_;
}

bool ScanRecordWriter::Write() {
  if (spool_ < 0 || path_.empty()) return false;
  // An entry lost on its way to the spool would make the record lie about
  // what was found: the last good record stays instead.
  if (!Flush()) return false;
  // The record without its entries; they go before its closing tag.
  const std::string xml = zk::PlistToXml(root_);
  const size_t close = xml.rfind("</dict>");
  if (close == std::string::npos) return false;

  zk::AtomicFile file(path_);
  const std::string head = xml.substr(0, close) + "\t<key>ScanData</key>\n\t<array>\n";
  const std::string tail = "\t</array>\n" + xml.substr(close);
  bool ok = file.Append(head);
  // The spool is copied as it stands; entries appended later go to the
  // next write.
  std::vector<char> buffer(1 << 20);
  for (uint64_t at = 0; ok && at < spooled_;) {
    const ssize_t n = ::pread(spool_, buffer.data(), std::min<uint64_t>(buffer.size(), spooled_ - at), off_t(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    ok = file.Append(std::string_view(buffer.data(), size_t(n)));
    at += uint64_t(n);
  }
  return ok && file.Append(tail) && file.Commit();
}
