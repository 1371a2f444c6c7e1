/*
 * Builds a three-column table window (offset, hex, ASCII) in code and acts as its data source and
 * delegate. ShowData_data turns at most the first 1920 bytes into upper-case hex strings of 32
 * digits, one per 16-byte row, kept in ArrHex. The cell callback formats each column from that row
 * string only when the table asks for it, using the static helpers that convert between bytes and
 * hexadecimal text.
 */
#include "ui/preview/NSHexWindow.h"

#include <algorithm>
#include <cctype>

#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSFont.h"
#include "platform/appkit/NSScrollView.h"
#include "platform/appkit/NSTableCellView.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSWindow.h"
#include "platform/foundation/Format.h"
#include "toolkit/NSString+MyExtensions.h"

namespace {

// 1920 bytes / 16 per row = 120 rows; later bytes are not shown, though the title gives the full
// size.
constexpr std::size_t kMostBytes = 1920;  // 120 rows

struct ColumnLook {
  const char* identifier;
  const char* title;
  CGFloat width;
};
// The identifiers are also read by tableView_viewForTableColumn_row: "line" and "hex" pick their
// texts and every other column gets the ASCII text.
constexpr ColumnLook kColumns[] = {{"line", "Offset", 90}, {"hex", "Hex", 360}, {"data", "ASCII", 150}};

std::shared_ptr<NSWindow> BuildHexNib(NSWindowController& owner) {
  // dynamic_cast to a reference throws std::bad_cast for any other controller; this builder is
  // registered only under this class's name.
  auto& c = dynamic_cast<NSHexWindow&>(owner);
  auto window = NSWindow::windowWithContentRect_styleMask(NSMakeRect(200, 200, 640, 520),
                                                          NSWindowStyleMaskTitled | NSWindowStyleMaskClosable);
  window->center();
  auto scroll = std::make_shared<NSScrollView>(NSMakeRect(0, 0, 640, 520));
  scroll->setHasVerticalScroller(true);
  // Stored on the controller as well as in the outlet, because windowDidLoad and the other methods
  // use the member directly.
  c.TableView = std::make_shared<NSTableView>();
  c.TableView->setRowHeight(20);
  for (const auto& look : kColumns) {
    auto column = NSTableColumn::initWithIdentifier(look.identifier);
    column->setTitle(look.title);
    column->setWidth(look.width);
    c.TableView->addTableColumn(column);
  }
  scroll->setDocumentView(c.TableView);
  window->contentView()->addSubview(scroll);
  owner.setOutlet("TableView", c.TableView);
  return window;
}

// Only digits and upper-case letters A to F count, since dataFormHexString upper-cases before
// calling; anything else gives -1.
int DigitValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

}  // namespace

std::shared_ptr<NSHexWindow> NSHexWindow::shareInstance() {
  // Static locals are initialised once, so the builder is registered before the single instance
  // can build its window.
  static const bool registered = NSNib::registerBuilder("NSHexWindow", BuildHexNib);
  (void)registered;
  static const std::shared_ptr<NSHexWindow> instance = std::make_shared<NSHexWindow>();
  return instance;
}

void NSHexWindow::windowDidLoad() {
  auto w = window();
  if (auto b = w->standardWindowButton(NSWindowMiniaturizeButton)) b->setHidden(true);
  if (auto b = w->standardWindowButton(NSWindowZoomButton)) b->setHidden(true);
  w->setTitlebarAppearsTransparent(true);
  ArrHex.clear();
  ArrHexData.clear();
  auto self = std::static_pointer_cast<NSHexWindow>(shared_from_this());
  // Set here because TableView only exists after the builder has run.
  TableView->setDelegate(self);
  TableView->setDataSource(self);
}

std::string NSHexWindow::hexStringFromData(const std::vector<uint8_t>& data) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  // Example: {0x0A, 0xFF} gives "0aff".
  out.reserve(data.size() * 2);
  for (uint8_t b : data) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::optional<std::vector<uint8_t>> NSHexWindow::dataFormHexString(const std::string& text) {
  std::string digits;
  // Only the space character is dropped; a tab or newline fails as a non-digit.
  for (char ch : text)
    if (ch != ' ') digits += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Example: "0A F" becomes "0AF", three digits, so nullopt.
  if (digits.empty() || digits.size() % 2) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(digits.size() / 2);
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const int hi = DigitValue(digits[i]);
    const int lo = DigitValue(digits[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // Example: the pair "0A" gives hi 0 and lo 10, the byte 0x0A.
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return out;
}

std::string NSHexWindow::LineText(NSInteger row) {
  // The offset is decimal, zero-padded to eight places: row 2 gives "00000032".
  std::string n = std::to_string(row * 16);
  if (n.size() < 8) n.insert(0, 8 - n.size(), '0');
  return n;
}

std::string NSHexWindow::HexText(const std::string& digits) {
  std::string out;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    out += digits.substr(i, 2);
    out += ' ';
    // Example: 32 digits give 16 pairs each followed by a space, with a second space after every
    // fourth pair, so "00 01 02 03  04 ...".
    if ((i / 2) % 4 == 3) out += ' ';
  }
  return out;
}

std::string NSHexWindow::DataText(const std::string& digits) {
  auto bytes = dataFormHexString(digits);
  if (!bytes) return "";
  std::string out;
  for (uint8_t b : *bytes) {
    // One byte above 0x7F blanks the whole ASCII cell of that row.
    if (b > 0x7F) return "";  // not ASCII
    // NUL, and every other control character, as a dot: a row stays one line.
    out += (b < 0x20 || b == 0x7F) ? '.' : static_cast<char>(b);
  }
  return out;
}

void NSHexWindow::ShowData_data(const std::string& name, const std::vector<uint8_t>& data) {
  showWindow(nullptr);
  ArrHex.clear();
  window()->setTitle(zk::Format("%@     (%@)", name, NSString_MyExtensions::byte(data.size())));
  // std::min keeps the copy within the data; empty data yields no rows.
  const std::vector<uint8_t> head(data.begin(), data.begin() + std::min(data.size(), kMostBytes));
  const std::string digits = hexStringFromData(head);
  for (std::size_t i = 0; i < digits.size(); i += 32) {
    std::string piece = digits.substr(i, 32);
    // Rows are stored in upper case, which HexText shows unchanged.
    std::transform(piece.begin(), piece.end(), piece.begin(), [](unsigned char ch) { return std::toupper(ch); });
    ArrHex.push_back(piece);
  }
  TableView->reloadData();
  // Scrolls back to the top so a new dump does not open at the previous position.
  if (TableView->numberOfRows() > 0) TableView->scrollRowToVisible(0);
  if (auto scroll = TableView->enclosingScrollView()) scroll->contentView()->scrollToPoint(NSMakePoint(0, 0));
}

NSInteger NSHexWindow::numberOfRowsInTableView(NSTableView*) { return static_cast<NSInteger>(ArrHex.size()); }

std::shared_ptr<NSView> NSHexWindow::tableView_viewForTableColumn_row(NSTableView* table, NSTableColumn* column,
                                                                      NSInteger row) {
  // A missing column or a row outside ArrHex gets no view.
  if (!column || row < 0 || row >= static_cast<NSInteger>(ArrHex.size())) return nullptr;
  // A separate reuse identifier per column means a reused cell always comes from the same column
  // and keeps that column's width.
  const std::string identifier = column->identifier() + "_txt";
  auto cell = std::dynamic_pointer_cast<NSTableCellView>(table->makeViewWithIdentifier_owner(identifier, nullptr));
  if (!cell) {
    // The cell and its field take the column width at creation; they are not resized if the column
    // changes later.
    cell = std::make_shared<NSTableCellView>(NSMakeRect(0, 0, column->width(), 20));
    cell->setIdentifier(identifier);
    auto field = std::make_shared<NSTextField>(NSMakeRect(2, 2, column->width() - 4, 16));
    field->setEditable(false);
    field->setBordered(false);
    field->setBezeled(false);
    field->setDrawsBackground(false);
    field->setFont(NSFont::fontWithName_size("Menlo", 12));
    cell->addSubview(field);
    cell->setTextField(field);
  }
  const std::string& digits = ArrHex[static_cast<std::size_t>(row)];
  const std::string& id = column->identifier();
  cell->textField()->setStringValue(id == "line" ? LineText(row) : id == "hex" ? HexText(digits) : DataText(digits));
  return cell;
}
