// Checks a window's texts as the user sees them: every visible label,
// field placeholder and button title drawn whole inside its frame (every
// line, and the tops and descenders of its letters) and its frame inside
// the view that clips it, no text in a view of no size, and no text running
// under another text or button of the window. Measured with the fonts the
// views draw with, not from pixels. A window with no text to check fails.
#pragma once

#include <set>
#include <string>
#include <vector>

class NSView;
class NSWindow;
class QMenu;

namespace zktest {

struct LayoutCheckOptions {
  // Texts a window shows on purpose cut (long user data such as file names
  // and paths, which keep their whole text in the tooltip), by their text.
  std::set<std::string> mayElide;
  // Titles of small buttons set on a picture's corner on purpose (a remove
  // badge on a photo), by their title: they may lie over pictures, never
  // over text.
  std::set<std::string> badges;
};

// The problems found, one sentence each; empty when everything fits.
std::vector<std::string> LayoutProblems(NSView& root, const LayoutCheckOptions& options = {});
std::vector<std::string> LayoutProblems(NSWindow& window, const LayoutCheckOptions& options = {});

// Adds a test failure for each problem, prefixed by `where`.
void ExpectLayoutFits(NSWindow& window, const std::string& where, const LayoutCheckOptions& options = {});

// An open menu: every shown entry's title drawn whole in its row (after
// the icon column and, for a submenu, its arrow) and the menu whole on the
// screen.
std::vector<std::string> MenuProblems(QMenu& menu);
void ExpectMenuFits(QMenu& menu, const std::string& where);

}  // namespace zktest
