#include "platform/appkit/NSIndexSet.h"

NSIndexSet NSIndexSet::indexSetWithIndexesInRange(NSInteger start, NSInteger length) {
  NSIndexSet s;
  // Appending in order keeps each insertion at the end of the tree.
  for (NSInteger i = 0; i < length; ++i) s.set_.insert(s.set_.end(), start + i);
  return s;
}
