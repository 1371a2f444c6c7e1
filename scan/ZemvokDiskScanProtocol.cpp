/*
 * Both ends of the scan service's wire format live here. Each proxy method packs its arguments as
 * XPC values, in a fixed order, under its operation number, and its reply lambda unpacks the
 * reply's values by position. ZemvokDiskScanDispatch reads the same positions on the service side
 * and turns the implementation's reply callbacks into reply frames. Values missing from a short
 * message are read through Arg as one shared default value, so no index runs past the end. The two
 * file-data operations go through PagedData, which asks for a file page by page and hands the
 * caller one whole buffer.
 */
#include "scan/ZemvokDiskScanProtocol.h"

using zk::xpc::XPCArguments;
using zk::xpc::XPCValue;
using P = ZemvokDiskScanProtocol;

namespace {

XPCValue T(const P::Text& t) { return XPCValue::Text(t); }

// Gives a reference to a static default value for any index past the end, so a message with fewer
// values than expected still yields something to read. The reference stays valid for the whole
// program because the value is static.
const XPCValue& Arg(const XPCArguments& a, std::size_t i) {
  static const XPCValue nil;
  return i < a.size() ? a[i] : nil;
}

}  // namespace

std::shared_ptr<ZemvokDiskScanProtocol> RemoteObjectProxy(const std::shared_ptr<NSXPCConnection>& connection) {
  return std::make_shared<ZemvokDiskScanProxy>(connection);
}

void ZemvokDiskScanProxy::XPCTypeName_isSaveLog(const Text& label, bool isSaveLog) {
  // No reply block is passed, so this call is one-way and nothing waits for the service. The same
  // holds for every call below that has no reply block.
  connection_->SendMessage(kXPCTypeName, {T(label), XPCValue::Bool(isSaveLog)});
}
void ZemvokDiskScanProxy::DeleteScan_RootDir_Kind_VolumeType_ScanFileType(const Text& bsdName, const Text& rootDir,
                                                                          const Text& kind, const Text& volumeType,
                                                                          const Text& fileTypes) {
  connection_->SendMessage(kDeleteScan, {T(bsdName), T(rootDir), T(kind), T(volumeType), T(fileTypes)});
}
void ZemvokDiskScanProxy::DeepScan_ReadBlockSize_ScanBlockSize_ScanFileType_StartPoint_OffsetPoint_EndPoint(
    const Text& bsdName, int64_t readBlockSize, int64_t scanBlockSize, const Text& fileTypes, uint64_t startPoint,
    uint64_t offsetPoint, uint64_t endPoint) {
  // The order of these values must match the indexes that ZemvokDiskScanDispatch reads for
  // kDeepScan (0 to 6). Moving a value on one side alone shifts every value after it.
  connection_->SendMessage(kDeepScan, {T(bsdName), XPCValue::Int64(readBlockSize), XPCValue::Int64(scanBlockSize),
                                       T(fileTypes), XPCValue::UInt64(startPoint), XPCValue::UInt64(offsetPoint),
                                       XPCValue::UInt64(endPoint)});
}
void ZemvokDiskScanProxy::FormatScan_RootDir_Kind_VolumeType_ScanFileType(const Text& bsdName, const Text& rootDir,
                                                                          const Text& kind, const Text& volumeType,
                                                                          const Text& fileTypes) {
  connection_->SendMessage(kFormatScan, {T(bsdName), T(rootDir), T(kind), T(volumeType), T(fileTypes)});
}
void ZemvokDiskScanProxy::ScanStop() { connection_->SendMessage(kScanStop, {}); }
void ZemvokDiskScanProxy::ScanPause() { connection_->SendMessage(kScanPause, {}); }
void ZemvokDiskScanProxy::ResumeScan() { connection_->SendMessage(kResumeScan, {}); }
void ZemvokDiskScanProxy::ScanProgress(ProgressReply reply) {
  // The reply is moved into the block, and an empty reply is skipped. The block runs later, on the
  // connection's reply queue.
  connection_->SendMessage(kScanProgress, {}, [reply = std::move(reply)](XPCArguments&& a) {
    if (!reply) return;
    // An older service answers without the third value.
    const int64_t current = Arg(a, 0).int64();
    const XPCValue& read = Arg(a, 2);
    // The third value is used only when it is an Int64. For example, the values (5, 10) give
    // current 5, total 10 and read 5, while (5, 10, 8) give read 8.
    reply(current, Arg(a, 1).int64(), read.type() == XPCValue::Type::Int64 ? read.int64() : current);
  });
}
void ZemvokDiskScanProxy::handlerScanState(StateReply reply) {
  connection_->SendMessage(kHandlerScanState, {}, [reply = std::move(reply)](XPCArguments&& a) {
    if (reply) reply(Arg(a, 0).boolean(), Arg(a, 1).text());
  });
}
void ZemvokDiskScanProxy::handlerScanDeleteFile(TextReply reply) {
  connection_->SendMessage(kHandlerScanDeleteFile, {}, [reply = std::move(reply)](XPCArguments&& a) {
    // A reply with no values reaches the caller as nil.
    if (reply) reply(a.empty() ? std::nullopt : a[0].takeText());  // a batch can run to megabytes
  });
}
void ZemvokDiskScanProxy::handlerScanDeepFile(TextReply reply) {
  connection_->SendMessage(kHandlerScanDeepFile, {}, [reply = std::move(reply)](XPCArguments&& a) {
    if (reply) reply(a.empty() ? std::nullopt : a[0].takeText());  // a batch can run to megabytes
  });
}

namespace {
// Builds the reply block shared by the thumbnail and preview calls: the bytes come from value 0
// and the text from value 1.
NSXPCConnection::ReplyBlock DataText(P::DataTextReply reply) {
  return [reply = std::move(reply)](XPCArguments&& a) {
    if (!reply) return;
    P::Data d = a.size() > 0 ? a[0].takeBytes() : std::nullopt;
    reply(std::move(d), Arg(a, 1).text());
  };
}
// A file's data comes in pages: each call carries the offset and length
// wanted after the usual arguments, and each reply the page and the file's
// size; the pages are asked for one after another until the file is whole.
class PagedData : public std::enable_shared_from_this<PagedData> {
 public:
  // A file of the largest allowed size, 768 MiB, takes at most 48 requests of 16 MiB each.
  static constexpr uint64_t kPage = 16ull << 20;
  static constexpr uint64_t kMaxFile = 768ull << 20;  // larger files are nil

  PagedData(std::shared_ptr<NSXPCConnection> connection, uint16_t operation, XPCArguments arguments,
            P::DataReply reply)
      : connection_(std::move(connection)), operation_(operation), arguments_(std::move(arguments)),
        reply_(std::move(reply)) {}

  // Each request copies the base arguments and then adds the offset (the bytes received so far)
  // and kPage as the length. For example, the third request asks from offset 32 MiB. The block
  // holds self, and that reference is what keeps this object alive between requests, because the
  // proxy method drops its own pointer once Next returns. If the message cannot be sent, the
  // caller gets nil at once.
  void Next() {
    XPCArguments call = arguments_;
    call.push_back(XPCValue::UInt64(data_.size()));
    call.push_back(XPCValue::UInt64(kPage));
    auto self = shared_from_this();
    if (!connection_->SendMessage(operation_, std::move(call), [self](XPCArguments&& a) { self->Take(std::move(a)); }))
      Finish(std::nullopt);
  }

 private:
  // Any of these cases ends the exchange with nil: no page was sent, the file is too large, the
  // size changed between pages, the page runs past the stated size, or an empty page arrived
  // before the file was whole. Without that last check, the loop would ask for the same offset
  // forever.
  void Take(XPCArguments&& a) {
    P::Data page = a.size() > 0 ? a[0].takeBytes() : std::nullopt;
    const uint64_t size = a.size() > 1 ? a[1].uint64() : 0;
    if (!page || size > kMaxFile || (size_ && size != *size_) || page->size() > size - data_.size() ||
        (page->empty() && data_.size() < size))
      return Finish(std::nullopt);
    // The first page fixes the file size that every later page must repeat, and the buffer is
    // reserved once, to that size.
    if (!size_) {
      size_ = size;
      data_.reserve(size);
    }
    data_.insert(data_.end(), page->begin(), page->end());
    // Example: a 20 MiB file comes as 16 MiB and then 4 MiB, and finishes on the second page. A
    // file of size 0 finishes on the first, empty page with an empty buffer.
    if (data_.size() == size) return Finish(std::move(data_));
    Next();
  }

  // Nothing calls Next after Finish, so the caller's reply runs at most once for each PagedData.
  void Finish(P::Data data) {
    if (reply_) reply_(std::move(data));
  }

  std::shared_ptr<NSXPCConnection> connection_;
  uint16_t operation_;
  XPCArguments arguments_;
  P::DataReply reply_;
  std::optional<uint64_t> size_;
  std::vector<uint8_t> data_;
};
}  // namespace

void ZemvokDiskScanProxy::DeleteScanFileThumbnai_BSDName_RootDir_Kind_VolumeType_ScanMode_handler(
    const Text& record, const Text& bsdName, const Text& rootDir, const Text& kind, const Text& volumeType,
    uint64_t scanMode, DataTextReply reply) {
  connection_->SendMessage(kDeleteScanFileThumbnai, {T(record), T(bsdName), T(rootDir), T(kind), T(volumeType),
                                                     XPCValue::UInt64(scanMode)},
                           DataText(std::move(reply)));
}
void ZemvokDiskScanProxy::DeepScanFileThumbnai_FileName_handler(const Text& record, const Text& fileName,
                                                                DataTextReply reply) {
  connection_->SendMessage(kDeepScanFileThumbnai, {T(record), T(fileName)}, DataText(std::move(reply)));
}
void ZemvokDiskScanProxy::DeleteScanFilePreview_BSDName_RootDir_Kind_VolumeType_ScanMode_handler(
    const Text& record, const Text& bsdName, const Text& rootDir, const Text& kind, const Text& volumeType,
    uint64_t scanMode, DataTextReply reply) {
  connection_->SendMessage(kDeleteScanFilePreview, {T(record), T(bsdName), T(rootDir), T(kind), T(volumeType),
                                                    XPCValue::UInt64(scanMode)},
                           DataText(std::move(reply)));
}
void ZemvokDiskScanProxy::DeleteScanFileData_BSDName_RootDir_Kind_VolumeType_ScanMode_handler(
    const Text& record, const Text& bsdName, const Text& rootDir, const Text& kind, const Text& volumeType,
    uint64_t scanMode, DataReply reply) {
  // The object must be created by make_shared, because Next calls shared_from_this.
  std::make_shared<PagedData>(connection_, kDeleteScanFileData,
                              XPCArguments{T(record), T(bsdName), T(rootDir), T(kind), T(volumeType),
                                           XPCValue::UInt64(scanMode)},
                              std::move(reply))
      ->Next();
}
void ZemvokDiskScanProxy::DeepScanFilePreview_handler(const Text& record, DataTextReply reply) {
  connection_->SendMessage(kDeepScanFilePreview, {T(record)}, DataText(std::move(reply)));
}
void ZemvokDiskScanProxy::DeepScanFileData_handler(const Text& record, DataReply reply) {
  std::make_shared<PagedData>(connection_, kDeepScanFileData, XPCArguments{T(record)}, std::move(reply))->Next();
}
void ZemvokDiskScanProxy::SaveDeleteScanFile_SavePath_BSDName_RootDir_Kind_VolumeType_ScanMode(
    const Text& record, const Text& savePath, const Text& bsdName, const Text& rootDir, const Text& kind,
    const Text& volumeType, uint64_t scanMode) {
  connection_->SendMessage(kSaveDeleteScanFile, {T(record), T(savePath), T(bsdName), T(rootDir), T(kind),
                                                 T(volumeType), XPCValue::UInt64(scanMode)});
}
void ZemvokDiskScanProxy::SaveDeepScanFile_SavePath(const Text& record, const Text& savePath) {
  connection_->SendMessage(kSaveDeepScanFile, {T(record), T(savePath)});
}
void ZemvokDiskScanProxy::SaveFileHandler(SaveReply reply) {
  connection_->SendMessage(kSaveFileHandler, {}, [reply = std::move(reply)](XPCArguments&& a) {
    if (reply) reply(Arg(a, 0).uint64(), Arg(a, 1).uint64(), Arg(a, 2).text(), Arg(a, 3).boolean());
  });
}

bool ZemvokDiskScanDispatch(ZemvokDiskScanProtocol& t, uint16_t op, XPCArguments&& a,
                            const std::function<void(XPCArguments)>& reply) {
  // This lambda captures the arguments by reference, so it is used only while this call runs.
  // Missing strings come from Arg's default value.
  auto s = [&](std::size_t i) { return Arg(a, i).text(); };
  // The reply is copied into the lambda because the implementation may answer after the dispatch
  // call has returned.
  auto dataText = [reply](P::Data d, const P::Text& text) {
    reply({XPCValue::Bytes(std::move(d)), XPCValue::Text(text)});
  };
  switch (op) {
    case P::kXPCTypeName:
      t.XPCTypeName_isSaveLog(s(0), Arg(a, 1).boolean());
      return true;
    case P::kDeleteScan:
      t.DeleteScan_RootDir_Kind_VolumeType_ScanFileType(s(0), s(1), s(2), s(3), s(4));
      return true;
    case P::kDeepScan:
      t.DeepScan_ReadBlockSize_ScanBlockSize_ScanFileType_StartPoint_OffsetPoint_EndPoint(
          s(0), Arg(a, 1).int64(), Arg(a, 2).int64(), s(3), Arg(a, 4).uint64(), Arg(a, 5).uint64(),
          Arg(a, 6).uint64());
      return true;
    case P::kFormatScan:
      t.FormatScan_RootDir_Kind_VolumeType_ScanFileType(s(0), s(1), s(2), s(3), s(4));
      return true;
    case P::kScanStop:
      t.ScanStop();
      return true;
    case P::kScanPause:
      t.ScanPause();
      return true;
    case P::kResumeScan:
      t.ResumeScan();
      return true;
    case P::kScanProgress:
      // The service always sends all three progress values; only the client side allows for a
      // reply without the third.
      t.ScanProgress([reply](int64_t c, int64_t n, int64_t r) {
        reply({XPCValue::Int64(c), XPCValue::Int64(n), XPCValue::Int64(r)});
      });
      return true;
    case P::kHandlerScanState:
      t.handlerScanState([reply](bool f, const P::Text& e) { reply({XPCValue::Bool(f), XPCValue::Text(e)}); });
      return true;
    case P::kHandlerScanDeleteFile:
      t.handlerScanDeleteFile([reply](const P::Text& x) { reply({XPCValue::Text(x)}); });
      return true;
    case P::kHandlerScanDeepFile:
      t.handlerScanDeepFile([reply](const P::Text& x) { reply({XPCValue::Text(x)}); });
      return true;
    case P::kDeleteScanFileThumbnai:
      t.DeleteScanFileThumbnai_BSDName_RootDir_Kind_VolumeType_ScanMode_handler(s(0), s(1), s(2), s(3), s(4),
                                                                               Arg(a, 5).uint64(), dataText);
      return true;
    case P::kDeepScanFileThumbnai:
      t.DeepScanFileThumbnai_FileName_handler(s(0), s(1), dataText);
      return true;
    case P::kDeleteScanFilePreview:
      t.DeleteScanFilePreview_BSDName_RootDir_Kind_VolumeType_ScanMode_handler(s(0), s(1), s(2), s(3), s(4),
                                                                              Arg(a, 5).uint64(), dataText);
      return true;
    case P::kDeleteScanFileData:
      t.DeleteScanFileData_BSDName_RootDir_Kind_VolumeType_ScanMode_handler(
          s(0), s(1), s(2), s(3), s(4), Arg(a, 5).uint64(),
          [reply](P::Data d) { reply({XPCValue::Bytes(std::move(d))}); });
      return true;
    case P::kDeepScanFilePreview:
      t.DeepScanFilePreview_handler(s(0), dataText);
      return true;
    case P::kDeepScanFileData:
      t.DeepScanFileData_handler(s(0), [reply](P::Data d) { reply({XPCValue::Bytes(std::move(d))}); });
      return true;
    case P::kSaveDeleteScanFile:
      t.SaveDeleteScanFile_SavePath_BSDName_RootDir_Kind_VolumeType_ScanMode(s(0), s(1), s(2), s(3), s(4), s(5),
                                                                            Arg(a, 6).uint64());
      return true;
    case P::kSaveDeepScanFile:
      t.SaveDeepScanFile_SavePath(s(0), s(1));
      return true;
    case P::kSaveFileHandler:
      t.SaveFileHandler([reply](uint64_t total, uint64_t done, const P::Text& text, bool finished) {
        reply({XPCValue::UInt64(total), XPCValue::UInt64(done), XPCValue::Text(text), XPCValue::Bool(finished)});
      });
      return true;
    // An unknown operation is not sent to the implementation and gets no reply.
    default:
      return false;
  }
}
