// A hex dump of the first bytes of some data: one table row per 16 bytes
// with the offset, the bytes in hexadecimal (in groups of four) and their
// ASCII text. Nothing in the application opens it yet.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/NSTableView.h"
#include "platform/appkit/NSWindowController.h"

class NSHexWindow : public NSWindowController, public NSTableViewDataSource, public NSTableViewDelegate {
 public:
  static std::shared_ptr<NSHexWindow> shareInstance();
  NSHexWindow() : NSWindowController("NSHexWindow") {}

  void windowDidLoad() override;
  void ShowData_data(const std::string& name, const std::vector<uint8_t>& data);

  // Two lower-case hexadecimal digits per byte, no separators.
  static std::string hexStringFromData(const std::vector<uint8_t>& data);
  // Spaces dropped; nullopt for an empty or odd-length text or any
  // character that is no hexadecimal digit.
  static std::optional<std::vector<uint8_t>> dataFormHexString(const std::string& text);
  // The three cell texts of a row.
  static std::string LineText(NSInteger row);
  static std::string HexText(const std::string& digits);
  static std::string DataText(const std::string& digits);

  NSInteger numberOfRowsInTableView(NSTableView*) override;
  std::shared_ptr<NSView> tableView_viewForTableColumn_row(NSTableView* table, NSTableColumn* column,
                                                           NSInteger row) override;

  std::vector<std::string> ArrHex;
  std::vector<std::string> ArrHexData;
  std::shared_ptr<NSTableView> TableView;
};
