// Geometry and the small enumerations of the window layer. Points are
// doubles; rectangles have their origin at the bottom left unless the view
// they belong to is flipped.
#pragma once

#include <cmath>
#include <cstdint>

using CGFloat = double;
using NSInteger = int64_t;
using NSUInteger = uint64_t;

// Members default to zero, so NSPoint{} is the origin; == compares the doubles exactly.
struct NSPoint {
  CGFloat x = 0;
  CGFloat y = 0;
  bool operator==(const NSPoint&) const = default;
};

struct NSSize {
  CGFloat width = 0;
  CGFloat height = 0;
  bool operator==(const NSSize&) const = default;
};

// Sizes are not checked: zero or negative widths and heights pass through the helpers below as
// plain arithmetic.
struct NSRect {
  NSPoint origin;
  NSSize size;
  bool operator==(const NSRect&) const = default;
};

using CGPoint = NSPoint;
using CGSize = NSSize;
using CGRect = NSRect;

inline NSPoint NSMakePoint(CGFloat x, CGFloat y) { return {x, y}; }
inline NSSize NSMakeSize(CGFloat w, CGFloat h) { return {w, h}; }
inline NSRect NSMakeRect(CGFloat x, CGFloat y, CGFloat w, CGFloat h) { return {{x, y}, {w, h}}; }
// An inline variable, so every translation unit shares one all-zero rectangle.
inline const NSRect NSZeroRect{};
inline CGFloat NSMinX(const NSRect& r) { return r.origin.x; }
inline CGFloat NSMinY(const NSRect& r) { return r.origin.y; }
// The far edges are origin plus size: NSMakeRect(2, 3, 10, 4) has a max X of 12 and a max Y of 7.
inline CGFloat NSMaxX(const NSRect& r) { return r.origin.x + r.size.width; }
inline CGFloat NSMaxY(const NSRect& r) { return r.origin.y + r.size.height; }
inline CGFloat NSWidth(const NSRect& r) { return r.size.width; }
inline CGFloat NSHeight(const NSRect& r) { return r.size.height; }
// Written as a negated test, so zero, negative and NaN sizes all count as empty.
inline bool NSIsEmptyRect(const NSRect& r) { return !(r.size.width > 0 && r.size.height > 0); }
// Half-open on the far edges, as the platform tests mouse points.
inline bool NSPointInRect(const NSPoint& p, const NSRect& r) {
  // For NSMakeRect(0, 0, 10, 10), (0, 0) is inside but (10, 5) is not, so two rectangles that
  // share an edge never both claim a point on it.
  return p.x >= NSMinX(r) && p.x < NSMaxX(r) && p.y >= NSMinY(r) && p.y < NSMaxY(r);
}
inline NSRect NSInsetRect(const NSRect& r, CGFloat dx, CGFloat dy) {
  // Positive insets shrink both sides: NSMakeRect(0, 0, 10, 10) inset by 2 and 3 gives (2, 3, 6,
  // 4). An inset above half the size gives a negative size, which NSIsEmptyRect treats as empty.
  return NSMakeRect(r.origin.x + dx, r.origin.y + dy, r.size.width - 2 * dx, r.size.height - 2 * dy);
}

// Control states.
using NSControlStateValue = NSInteger;
inline constexpr NSControlStateValue NSControlStateValueMixed = -1;
inline constexpr NSControlStateValue NSControlStateValueOff = 0;
inline constexpr NSControlStateValue NSControlStateValueOn = 1;

// Buttons.
enum NSButtonType : NSUInteger {
  // These numbers are fixed values, not positions. Code that stores or compares them relies on
  // them, so a new member needs an explicit number.
  NSButtonTypeMomentaryLight = 0,
  NSButtonTypePushOnPushOff = 1,
  NSButtonTypeToggle = 2,
  NSButtonTypeSwitch = 3,
  NSButtonTypeRadio = 4,
  NSButtonTypeMomentaryChange = 5,
  NSButtonTypeOnOff = 6,
  NSButtonTypeMomentaryPushIn = 7,
};

// The gaps in the numbering are part of the values; keep each number as it is when adding styles.
enum NSBezelStyle : NSUInteger {
  NSBezelStyleRounded = 1,
  NSBezelStyleRegularSquare = 2,
  NSBezelStyleShadowlessSquare = 6,
  NSBezelStyleSmallSquare = 10,
  NSBezelStyleTexturedRounded = 11,
  NSBezelStyleRoundRect = 12,
  NSBezelStyleRecessed = 13,
  NSBezelStyleInline = 15,
};

enum NSCellImagePosition : NSUInteger {
  NSNoImage = 0,
  NSImageOnly = 1,
  NSImageLeft = 2,
  NSImageRight = 3,
  NSImageBelow = 4,
  NSImageAbove = 5,
  NSImageOverlaps = 6,
  NSImageLeading = 7,
  NSImageTrailing = 8,
};

enum NSImageScaling : NSUInteger {
  NSImageScaleProportionallyDown = 0,
  NSImageScaleAxesIndependently = 1,
  NSImageScaleNone = 2,
  NSImageScaleProportionallyUpOrDown = 3,
};

enum NSTextAlignment : NSInteger {
  NSTextAlignmentLeft = 0,
  NSTextAlignmentRight = 1,
  NSTextAlignmentCenter = 2,
  NSTextAlignmentJustified = 3,
  NSTextAlignmentNatural = 4,
};

enum NSLineBreakMode : NSUInteger {
  NSLineBreakByWordWrapping = 0,
  NSLineBreakByCharWrapping = 1,
  NSLineBreakByClipping = 2,
  NSLineBreakByTruncatingHead = 3,
  NSLineBreakByTruncatingTail = 4,
  NSLineBreakByTruncatingMiddle = 5,
};

enum NSFocusRingType : NSUInteger {
  NSFocusRingTypeDefault = 0,
  NSFocusRingTypeNone = 1,
  NSFocusRingTypeExterior = 2,
};

// Windows.
using NSWindowStyleMask = NSUInteger;
inline constexpr NSWindowStyleMask NSWindowStyleMaskBorderless = 0;
// Bits combine with |: titled and closable is NSWindowStyleMaskTitled | NSWindowStyleMaskClosable,
// which is 3. Borderless is the absence of every bit.
inline constexpr NSWindowStyleMask NSWindowStyleMaskTitled = 1 << 0;
inline constexpr NSWindowStyleMask NSWindowStyleMaskClosable = 1 << 1;
inline constexpr NSWindowStyleMask NSWindowStyleMaskMiniaturizable = 1 << 2;
inline constexpr NSWindowStyleMask NSWindowStyleMaskResizable = 1 << 3;
inline constexpr NSWindowStyleMask NSWindowStyleMaskFullSizeContentView = 1 << 15;

enum NSWindowButton : NSUInteger {
  NSWindowCloseButton = 0,
  NSWindowMiniaturizeButton = 1,
  NSWindowZoomButton = 2,
};

// Modal answers.
using NSModalResponse = NSInteger;
// Alert buttons count up from 1000 in button order, so the third button returns 1002, apart from
// the OK, Cancel, Stop and Abort answers.
inline constexpr NSModalResponse NSModalResponseOK = 1;
inline constexpr NSModalResponse NSModalResponseCancel = 0;
inline constexpr NSModalResponse NSModalResponseStop = -1000;
inline constexpr NSModalResponse NSModalResponseAbort = -1001;
inline constexpr NSModalResponse NSAlertFirstButtonReturn = 1000;
inline constexpr NSModalResponse NSAlertSecondButtonReturn = 1001;
inline constexpr NSModalResponse NSAlertThirdButtonReturn = 1002;

// Event modifier flags (on Linux the Control key stands for Command).
using NSEventModifierFlags = NSUInteger;
// Each modifier has its own bit from 16 upward; bit 22 is unused.
inline constexpr NSEventModifierFlags NSEventModifierFlagCapsLock = 1 << 16;
inline constexpr NSEventModifierFlags NSEventModifierFlagShift = 1 << 17;
inline constexpr NSEventModifierFlags NSEventModifierFlagControl = 1 << 18;
inline constexpr NSEventModifierFlags NSEventModifierFlagOption = 1 << 19;
inline constexpr NSEventModifierFlags NSEventModifierFlagCommand = 1 << 20;
inline constexpr NSEventModifierFlags NSEventModifierFlagNumericPad = 1 << 21;
inline constexpr NSEventModifierFlags NSEventModifierFlagFunction = 1 << 23;
// Keeps bits 16 to 31 and clears the rest: Shift | Command | 0x3 masked gives Shift | Command,
// which is 0x120000.
inline constexpr NSEventModifierFlags NSEventModifierFlagDeviceIndependentFlagsMask = 0xffff0000UL;

// Tracking areas.
using NSTrackingAreaOptions = NSUInteger;
inline constexpr NSTrackingAreaOptions NSTrackingMouseEnteredAndExited = 0x01;
inline constexpr NSTrackingAreaOptions NSTrackingMouseMoved = 0x02;
inline constexpr NSTrackingAreaOptions NSTrackingActiveAlways = 0x80;
inline constexpr NSTrackingAreaOptions NSTrackingInVisibleRect = 0x200;

enum NSAlertStyle : NSUInteger {
  NSAlertStyleWarning = 0,
  NSAlertStyleInformational = 1,
  NSAlertStyleCritical = 2,
};

enum NSProgressIndicatorStyle : NSUInteger {
  NSProgressIndicatorStyleBar = 0,
  NSProgressIndicatorStyleSpinning = 1,
};
