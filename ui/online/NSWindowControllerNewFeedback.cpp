/*
 * Runs the richer feedback window: three type buttons, a text field and up to five photo slots,
 * built in code by BuildNib and reset by InitData on each Show. Slot presses add photos through an
 * open panel or remove them, and ShowPhotos redraws the slots from SelectImageArr_. Submitting
 * fetches a timestamp from the feedback host and shrinks each photo with imageTo1080. It then
 * signs the request with Token and posts the MultipartBody result. The reply comes back off the
 * main thread, is moved onto it, and HandleUploadReply turns it into an alert sheet.
 */
#include "ui/online/NSWindowControllerNewFeedback.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <random>

#include "online/OnlineHosts.h"
#include "platform/appkit/NSAlert.h"
#include "platform/appkit/NSOpenPanel.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Json.h"
#include "platform/net/NSURLConnection.h"
#include "platform/net/NSURLSession.h"
#include "toolkit/LocalizedText.h"
#include "toolkit/NSString+MyExtensions.h"
#include "toolkit/ui/NSButton+ButtonTextColor.h"
#include "toolkit/ui/NSColor+NSColorExternal.h"
#include "toolkit/ui/ZLImage.h"
#include "ui/account/AccountWindowParts.h"

using NSColorExternal::ColorHex;
namespace parts = AccountWindowParts;

namespace {

// The holder is heap-allocated and never freed, so it outlives exit-time static destruction.
std::shared_ptr<NSWindowControllerNewFeedback>& Shared() {
  static auto* shared = new std::shared_ptr<NSWindowControllerNewFeedback>();
  return *shared;
}

constexpr int kSlots = 5;

// Builds the per-slot outlet names; for example SlotName("DeletePhoto", 3) gives "DeletePhoto3Bt".
std::string SlotName(const char* stem, int k) { return std::string(stem) + std::to_string(k) + "Bt"; }

std::shared_ptr<NSWindow> BuildNib(NSWindowController& owner) {
  using C = NSWindowControllerNewFeedback;
  auto window = NSWindow::windowWithContentRect_styleMask(NSMakeRect(0, 0, 560, 470),
                                                         NSWindowStyleMaskTitled | NSWindowStyleMaskClosable);
  window->center();
  auto content = parts::Panel(owner, *window->contentView(), "ContentView", NSMakeRect(20, 20, 520, 420));
  const SEL types[] = {ZK_SEL(C, SelectType1BtEvent), ZK_SEL(C, SelectType2BtEvent), ZK_SEL(C, SelectType3BtEvent)};
  const char* captions[] = {"功能建议", "软件问题", "其他"};
  // In a row, each at least 120 wide and wider where its title needs it.
  double x = 20;
  for (int i = 0; i < 3; ++i) {
    auto b = NSButton::checkboxWithTitle_target_action(LocalizedText(captions[i]), owner.shared_from_this(), types[i]);
    b->setButtonType(NSButtonTypeRadio);
    b->setFrame(NSMakeRect(x, 375, 120, 24));
    // The width the frame leaves beyond the title is taken as the indicator's share. If titleRect
    // is 96 wide, that share is 24, and a title needing 130 gives max(120, 154) = 154.
    const double indicator = 120 - b->titleRect().size.width;
    const double width = std::max(120.0, std::ceil(b->titleWidth() + indicator));
    b->setFrame(NSMakeRect(x, 375, width, 24));
    // The next button starts 10 points after this one's right edge.
    x += width + 10;
    content->addSubview(b);
    owner.setOutlet("SelectType" + std::to_string(i + 1) + "Bt", b);
  }
  auto back = parts::Panel(owner, *content, "ContentBackgroundView", NSMakeRect(20, 175, 480, 190));
  back->setBackgroundColor(ColorHex("eef4f8"));
  back->setCornerRadius(3);
  auto text = std::make_shared<NSTextField>(NSMakeRect(8, 8, 464, 174));
  text->setBordered(false);
  text->setBezeled(false);
  text->setDrawsBackground(false);
  text->setFont(NSFont::systemFontOfSize(13));
  back->addSubview(text);
  owner.setOutlet("ContentTextField", text);
  for (int k = 1; k <= kSlots; ++k) {
    // Slots sit 96 apart from x = 20, each 80 by 80. All of them use AddPhoto1BtEvent, and the tag
    // (0 to 4) tells them apart.
    auto slot = std::make_shared<NSButton>(NSMakeRect(20 + (k - 1) * 96, 80, 80, 80));
    slot->setBordered(false);
    slot->setImageScaling(NSImageScaleProportionallyUpOrDown);
    slot->setImagePosition(NSImageOnly);
    slot->setTarget(owner.shared_from_this());
    slot->setAction(ZK_SEL(C, AddPhoto1BtEvent));
    slot->setTag(k - 1);
    content->addSubview(slot);
    owner.setOutlet(SlotName("SelectPhoto", k), slot);
    // The 18-point delete button sits in its slot's top-right corner: x + 62 + 18 meets the slot's
    // right edge, and 142 + 18 meets its top at 160.
    auto remove = parts::FilledButton(owner, *content, SlotName("DeletePhoto", k),
                                      NSMakeRect(20 + (k - 1) * 96 + 62, 142, 18, 18), ZK_SEL(C, DeletePhotoBtEvent),
                                      "e5534b");
    remove->setTitle("x");
    remove->setTag(k - 1);
  }
  parts::FilledButton(owner, *content, "SubmitBt", NSMakeRect(380, 20, 120, 36), ZK_SEL(C, SubmitBtEvent));
  return window;
}

std::shared_ptr<NSImage> AddImage() {
  // If the named template image is missing, a blank 80 by 80 image stands in.
  if (auto image = NSImage::imageNamed("NSAddTemplate")) return image;
  return NSImage::imageWithSize(NSMakeSize(80, 80));
}

// One alert sheet: "确定" / "提示" / the text.
void Sheet(const std::shared_ptr<NSWindow>& window, const std::string& text,
           std::function<void(NSModalResponse)> done = nullptr) {
  auto alert = std::make_shared<NSAlert>();
  alert->addButtonWithTitle(LocalizedText("确定"));
  alert->setMessageText(LocalizedText("提示"));
  alert->setInformativeText(text);
  alert->setAlertStyle(NSAlertStyleInformational);
  // done may be empty when the caller needs no action after the sheet is dismissed.
  alert->beginSheetModalForWindow_completionHandler(window, std::move(done));
}

void Append(std::vector<uint8_t>& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// The timestamp goes into a part header unchanged: a reply that could break
// out of the header (line ends, quotes, control bytes) is not a timestamp.
bool UsableTimestamp(const std::string& ts) {
  for (unsigned char c : ts)
    if (c < 0x20 || c == 0x7f || c == '"') return false;
  return true;
}

}  // namespace

std::shared_ptr<NSWindowControllerNewFeedback> NSWindowControllerNewFeedback::shareInstance() {
  auto& shared = Shared();
  if (!shared) shared = std::make_shared<NSWindowControllerNewFeedback>();
  return shared;
}

void NSWindowControllerNewFeedback::resetSharedInstance() {
  auto& shared = Shared();
  if (shared && shared->isWindowLoaded()) shared->window()->orderOut(nullptr);
  shared.reset();
}

NSWindowControllerNewFeedback::NSWindowControllerNewFeedback() : NSWindowController("NSWindowControllerNewFeedback") {
  static std::once_flag registered;
  std::call_once(registered, [] { NSNib::registerBuilder("NSWindowControllerNewFeedback", &BuildNib); });
}

void NSWindowControllerNewFeedback::windowDidLoad() {
  parts::SmallWindowLook(*window(), outletAs<NSViewColor>("ContentView").get());
  window()->setTitle(LocalizedText("意见反馈"));
  auto submit = outletAs<NSButton>("SubmitBt");
  submit->setTitle(LocalizedText("提交"));
  outletAs<NSTextField>("ContentTextField")->setPlaceholderString(LocalizedText("请输入您反馈问题"));
}

void NSWindowControllerNewFeedback::Show(NSObject* sender) {
  showWindow(sender);
  InitData();
}

void NSWindowControllerNewFeedback::InitData() {
  outletAs<NSTextField>("ContentTextField")->setStringValue("");
  // Each Show starts over with the first type selected, no photos, and only slot 1 visible.
  outletAs<NSButton>("SelectType1Bt")->setState(NSControlStateValueOn);
  outletAs<NSButton>("SelectType2Bt")->setState(NSControlStateValueOff);
  outletAs<NSButton>("SelectType3Bt")->setState(NSControlStateValueOff);
  nSelectType_ = 1;
  SelectImageArr_.clear();
  for (int k = 1; k <= kSlots; ++k) {
    auto slot = outletAs<NSButton>(SlotName("SelectPhoto", k));
    slot->setImage(AddImage());
    slot->setHidden(k > 1);
    auto remove = outletAs<NSButton>(SlotName("DeletePhoto", k));
    remove->setHidden(true);
    ButtonTextColor::setTextColor(*remove, NSColor::whiteColor());
  }
  ButtonTextColor::setTextColor(*outletAs<NSButton>("SubmitBt"), NSColor::whiteColor());
}

void NSWindowControllerNewFeedback::SelectType1BtEvent(NSObject*) {
  outletAs<NSButton>("SelectType2Bt")->setState(NSControlStateValueOff);
  outletAs<NSButton>("SelectType3Bt")->setState(NSControlStateValueOff);
  // The three buttons send type ids 1, 3 and 4; that id goes into both the form field and the
  // token.
  nSelectType_ = 1;
}
void NSWindowControllerNewFeedback::SelectType2BtEvent(NSObject*) {
  outletAs<NSButton>("SelectType1Bt")->setState(NSControlStateValueOff);
  outletAs<NSButton>("SelectType3Bt")->setState(NSControlStateValueOff);
  nSelectType_ = 3;
}
void NSWindowControllerNewFeedback::SelectType3BtEvent(NSObject*) {
  outletAs<NSButton>("SelectType1Bt")->setState(NSControlStateValueOff);
  outletAs<NSButton>("SelectType2Bt")->setState(NSControlStateValueOff);
  nSelectType_ = 4;
}

void NSWindowControllerNewFeedback::ShowPhotos() {
  // With n photos, slots 1..n show them with delete buttons, slot n+1 shows the add image, and the
  // rest are hidden. For n = 2, slots 3 to 5 are add, hidden and hidden; for n = 5 no add slot is
  // left.
  const int n = static_cast<int>(SelectImageArr_.size());
  for (int k = 1; k <= kSlots; ++k) {
    auto slot = outletAs<NSButton>(SlotName("SelectPhoto", k));
    auto remove = outletAs<NSButton>(SlotName("DeletePhoto", k));
    if (k <= n) {
      slot->setImage(SelectImageArr_[k - 1]);
      slot->setHidden(false);
      remove->setHidden(false);
    } else {
      slot->setImage(AddImage());
      slot->setHidden(k != n + 1);
      remove->setHidden(true);
    }
  }
}

void NSWindowControllerNewFeedback::AddPhoto1BtEvent(NSObject* sender) {
  auto* control = dynamic_cast<NSControl*>(sender);
  const NSInteger tag = control ? control->tag() : 0;
  // A slot that already holds a photo removes it when pressed. A sender that is not a control
  // counts as tag 0, and DeletePhotoBtEvent then ignores it.
  if (tag >= 0 && tag < static_cast<NSInteger>(SelectImageArr_.size())) return DeletePhotoBtEvent(sender);
  auto panel = NSOpenPanel::openPanel();
  panel->setCanChooseFiles(true);
  panel->setCanChooseDirectories(true);
  panel->setAllowsMultipleSelection(true);
  panel->setAllowedFileTypes({"jpg", "png", "jpge"});
  if (panel->runModal() != NSModalResponseOK) return;
  const auto& chosen = panel->URLs();
  // Items chosen count against the limit before any of them is decoded. With 2 photos held,
  // choosing 3 gives 5 < 6 and is accepted; choosing 4 gives 6, so the sheet reports 3 free slots.
  if (chosen.size() + SelectImageArr_.size() < 6) {
    // A folder or a file that does not decode never becomes a photo.
    for (const auto& path : chosen)
      if (auto image = NSImage::initWithContentsOfFile(path)) SelectImageArr_.push_back(image);
    ShowPhotos();
    return;
  }
  Sheet(window(), LocalizedFormat("SelectPhotoNum", static_cast<int>(kSlots - SelectImageArr_.size())));
}

void NSWindowControllerNewFeedback::DeletePhotoBtEvent(NSObject* sender) {
  auto* control = dynamic_cast<NSControl*>(sender);
  if (!control) return;
  const NSInteger tag = control->tag();
  // A tag outside the current photos is ignored. Erasing shifts later photos down one slot, and
  // ShowPhotos redraws them.
  if (tag < 0 || tag >= static_cast<NSInteger>(SelectImageArr_.size())) return;
  SelectImageArr_.erase(SelectImageArr_.begin() + tag);
  ShowPhotos();
}

std::vector<uint8_t> NSWindowControllerNewFeedback::getDataWithString(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

int32_t NSWindowControllerNewFeedback::getRandomNumber_to(int32_t from, int32_t to) {
  static std::random_device random;
  // The span is computed unsigned so a wide range cannot overflow int. For 1000..9999 the span is
  // 9000, and the result is 1000 plus a random value mod 9000.
  const uint32_t span = static_cast<uint32_t>(to - from) + 1;
  return from + static_cast<int32_t>(static_cast<uint32_t>(random()) % span);
}

std::vector<uint8_t> NSWindowControllerNewFeedback::imageTo1080(const std::shared_ptr<NSImage>& image,
                                                                const JpegEncoder& encode) {
  if (!image) return {};
  const double W = image->size().width, H = image->size().height;
  std::shared_ptr<NSImage> source = image;
  // The longer side is scaled to 1080 and the aspect ratio is kept. 4000×3000 becomes 1080×810,
  // and 3000×4000 becomes 810×1080.
  if (W > 1080 || H > 1080)
    source = ZLImage::resizeImage1_forSize(image, W > H ? NSMakeSize(1080, H / W * 1080) : NSMakeSize(W / H * 1080, 1080));
  // The default encoder yields an empty vector when compression gives nothing, and that empty
  // photo is still sent.
  auto encoder = encode ? encode : [](const std::shared_ptr<NSImage>& i, double q) {
    return ZLImage::compressedImageDataWithImg_rate(i, q).value_or(std::vector<uint8_t>());
  };
  double factor = 0.9;
  std::vector<uint8_t> data = encoder(source, factor);
  // Halving stops once the factor no longer reaches the encoder's smallest
  // quality step: a photo that cannot get smaller is sent as it is rather
  // than encoded forever.
  while (data.size() > kMaxPhotoBytes && factor / 2 >= 0.005) {
    factor /= 2;
    data = encoder(source, factor);
  }
  return data;
}

std::string NSWindowControllerNewFeedback::Token(int32_t typeId, const std::string& ts) {
  // The digest covers, in order: app id 2, the type id, an empty text, 0, an empty text, the
  // timestamp and kTokenKey. The matching values go into MultipartBody's fields.
  return NSString_MyExtensions::md5(zk::Format("%d%d%@%d%@%@%@", 2, typeId, std::string(), 0, std::string(), ts,
                                               std::string(kTokenKey)));
}

std::vector<uint8_t> NSWindowControllerNewFeedback::MultipartBody(int32_t typeId, const std::string& content,
                                                                  const std::string& ts, const std::string& token,
                                                                  const std::vector<std::vector<uint8_t>>& photos) {
  std::vector<uint8_t> body;
  // The field order and values match Token's inputs, so the server can recompute the token from
  // the posted fields.
  const std::pair<const char*, std::string> fields[] = {
      {"appid", "2"}, {"typeid", std::to_string(typeId)}, {"mobile", ""}, {"content", content},
      {"code", ""},   {"m", "0"},                          {"ts", ts},     {"token", token}};
  for (const auto& [name, value] : fields) {
    // The boundary text must match the one in SubmitBtEvent's Content-Type header.
    Append(body, "--BOUNDARY\r\n");
    Append(body, zk::Format("Content-Disposition: form-data; name=\"%@\"\r\n", std::string(name)));
    Append(body, "\r\n");
    Append(body, value);
    Append(body, "\r\n");
  }
  int n = 0;
  for (const auto& photo : photos) {
    ++n;
    Append(body, "--BOUNDARY\r\n");
    // Photos are numbered from 1 after the timestamp; with timestamp "1234", the second photo is
    // sent as "12342.jpg".
    Append(body, zk::Format("Content-Disposition: form-data; name=\"%@\"; filename=\"%@.jpg\"\r\n",
                            std::string("image"), zk::Format("%@%d", ts, n)));
    Append(body, "\r\n");
    body.insert(body.end(), photo.begin(), photo.end());
    Append(body, "\r\n");
  }
  Append(body, "--BOUNDARY--\r\n");
  return body;
}

void NSWindowControllerNewFeedback::SubmitBtEvent(NSObject*) {
  const std::string text = outletAs<NSTextField>("ContentTextField")->stringValue();
  if (text.empty()) return Sheet(window(), LocalizedText("inputSuggest"));
  // The same random number is added to both the time and the order URLs.
  const int32_t r = getRandomNumber_to(1000, 9999);
  const std::string host = online_hosts::kFeedback;
  std::optional<NSHTTPURLResponse> response;
  // This synchronous request blocks the caller until the time reply arrives or fails. Any failure
  // ends the submit without a sheet.
  auto stamp = NSURLConnection::sendSynchronousRequest_returningResponse_error(
      NSURLRequest(NSURL::URLWithString(zk::Format("http://%@/time?%d", host, r))), &response, nullptr);
  // An error page is no timestamp either.
  if (!stamp || !response || response->statusCode() < 200 || response->statusCode() > 299) return;
  const std::string ts(stamp->begin(), stamp->end());
  if (!UsableTimestamp(ts)) return;
  std::vector<std::vector<uint8_t>> photos;
  // Photos are shrunk in slot order, and MultipartBody numbers them in that same order.
  for (const auto& image : SelectImageArr_) photos.push_back(imageTo1080(image));
  const auto body = MultipartBody(nSelectType_, text, ts, Token(nSelectType_, ts), photos);
  NSURLRequest request(NSURL::URLWithString(zk::Format("http://%@/order?%d", host, r)));
  request.setHTTPMethod("POST");
  // Content-Length is set from the finished body, so it counts the photo bytes too.
  request.setValue_forHTTPHeaderField(zk::Format("%ld", static_cast<long>(body.size())), "Content-Length");
  request.setValue_forHTTPHeaderField("multipart/form-data; boundary=BOUNDARY", "Content-Type");
  request.setHTTPBody(body);
  std::weak_ptr<NSWindowControllerNewFeedback> weak =
      std::static_pointer_cast<NSWindowControllerNewFeedback>(shared_from_this());
  NSURLSession::sharedSession()
      ->dataTaskWithRequest(request,
                            [weak](const std::optional<NSData>& data, const auto&, const auto&) {
                              // The completion is moved onto the main queue before touching the
                              // window. The weak reference drops the reply if the controller is
                              // gone.
                              DispatchQueue::Main()->async([weak, data] {
                                if (auto self = weak.lock()) self->HandleUploadReply(data);
                              });
                            })
      ->resume();
}

void NSWindowControllerNewFeedback::HandleUploadReply(const std::optional<std::vector<uint8_t>>& data) {
  // No data at all, such as a failed connection, is reported as a lost network.
  if (!data) return Sheet(window(), LocalizedText("ErrNetworkLost"));
  const auto json = zk::ParseJson(std::string(data->begin(), data->end()));
  if (json && json->isObject()) {
    const Json::Value& result = (*json)["result"];
    int64_t value = 0;
    // result may be a number, a fractional number or text. For example 1, 1.0 and "1" all mean
    // success, while 0, "0", a non-numeric text or a missing field do not.
    if (result.isIntegral()) value = result.asInt64();
    else if (result.isDouble()) value = static_cast<int64_t>(result.asDouble());
    else if (result.isString()) value = std::atoll(result.asString().c_str());
    // On success, closing the window waits until the sheet is dismissed.
    if (value != 0) {
      std::weak_ptr<NSWindowControllerNewFeedback> weak =
          std::static_pointer_cast<NSWindowControllerNewFeedback>(shared_from_this());
      return Sheet(window(), LocalizedText("suggestOK"), [weak](NSModalResponse) {
        if (auto self = weak.lock()) self->close();
      });
    }
    // On failure, a text msg from the server is shown as it is.
    const Json::Value& msg = (*json)["msg"];
    if (msg.isString()) return Sheet(window(), msg.asString());
  }
  // A reply that is not the server's JSON, or says nothing: the upload failed.
  Sheet(window(), LocalizedText("ErrNetworkLost"));
}
