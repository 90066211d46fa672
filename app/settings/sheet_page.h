// What CSpecialSheet asks of the page that is active when one of its bottom
// buttons (or the close box) is used. Every page of every mode implements it
// next to CPropertyPage; the sheet finds it on the active page and routes to
// it (see CSpecialSheet's routing table). User-interface thread only.
#pragma once

#include "win32/types.h"

class ISpecialSheetPage {
 public:
  virtual ~ISpecialSheetPage() = default;
  // Apply: the page's snapshot becomes the current copy of its settings group.
  virtual void RenewSnapshot() = 0;
  // Cancel and the close box: the snapshot is copied back into the current
  // copy of the group (and the group saved). The sheet ignores the result.
  virtual HRESULT CancelChanges() = 0;
  // Default: the group returns to its defaults. The sheet ignores the result.
  virtual HRESULT RestoreDefaults() = 0;
};
