// The cells of the found-file list: the tick, four texts (name, size, path,
// modification time) and the preview button. Each is reused by the table
// under its class name.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSTableCellView.h"
#include "platform/appkit/NSTextField.h"

class NSFileData;
class NSTableView;

class NSFileTextTableCellView : public NSTableCellView {
 public:
  explicit NSFileTextTableCellView(NSRect frame = {});
  void setUpViews();
  void setText(const std::string& text);
  std::shared_ptr<NSTextField> Label() const { return Label_; }
  void drawRect(NSRect dirtyRect) override;

 private:
  std::shared_ptr<NSTextField> Label_;
};

// The text each text column shows for a file.
namespace NSFileListTexts {
std::string Name(const NSFileData& file);
std::string Size(const NSFileData& file);
std::string Path(const NSFileData& file);
std::string ModifyTime(const NSFileData& file);
}  // namespace NSFileListTexts

class NSFileSelectTableCellView : public NSTableCellView {
 public:
  explicit NSFileSelectTableCellView(NSRect frame = {});
  void setUpViews();
  void setFileData(const std::shared_ptr<NSFileData>& file);
  std::shared_ptr<NSFileData> FileData() const { return FileData_; }
  void SetSelectState(bool on);
  void SelectEvent(NSObject* sender);
  void drawRect(NSRect dirtyRect) override;
  std::shared_ptr<NSButton> SelectBt() const { return SelectBt_; }
  std::function<void(const std::shared_ptr<NSFileData>&, bool)> handlerSelect;

 private:
  std::shared_ptr<NSButton> SelectBt_;
  std::shared_ptr<NSFileData> FileData_;
};

class NSFilePreViewTableCellView : public NSTableCellView {
 public:
  explicit NSFilePreViewTableCellView(NSRect frame = {});
  void setUpViews();
  void PreviewEvent(NSObject* sender);
  void drawRect(NSRect dirtyRect) override;
  std::shared_ptr<NSButton> PreviewBt() const { return PreviewBt_; }
  std::shared_ptr<NSFileData> PreViewFile;
  std::function<void(const std::shared_ptr<NSFileData>&)> handlerPreView;

 private:
  std::shared_ptr<NSButton> PreviewBt_;
};

// The table's reusable cell of that class and identifier, or a new one.
template <class Cell>
std::shared_ptr<Cell> ListCell(NSTableView* table, const std::string& identifier, const std::shared_ptr<NSObject>& owner,
                               double height);
