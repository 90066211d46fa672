/*
 * Chooses where a tool bar label starts and how large capture-button captions are, from the user's
 * primary language. Languages with long translations wrap the named labels from (56, 4), and every
 * other case is one centred line from x 57.
 */
#include "controls/caption_layout.h"

#include "controls/control_fonts.h"
#include "res/resource_ids.h"

CaptionPlacement ToolBarCaptionPlacement(int primaryLanguage, int controlId) {
  constexpr CaptionPlacement kWrapped{56, 4};
  constexpr CaptionPlacement kOneLine{57, -1};
  switch (primaryLanguage) {
    case kLangGerman:
    case kLangSpanish:
    case kLangJapanese:
    case kLangPortuguese:
      // For example, German with the business-card button gives (56, 4), while German with the
      // gesture button gives (57, -1).
      return controlId == res::toolbar::IDC_BUSINESS_CARD ? kWrapped : kOneLine;
    case kLangGreek:
    case kLangFrench:
    case kLangRussian:
      return (controlId == res::toolbar::IDC_BUSINESS_CARD || controlId == res::toolbar::IDC_GESTURE) ? kWrapped
                                                                                                       : kOneLine;
    default:
      return kOneLine;
  }
}

int CaptureButtonFontPoints(int primaryLanguage) { return primaryLanguage == kLangPolish ? 10 : 12; }
