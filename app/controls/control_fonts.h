// Fonts the controls derive from their parent's dialog font, and the user's
// primary language that some controls size their captions by.
#pragma once

#include "ui/window.h"  // before gdi.h, which uses CDC before declaring it
#include "ui/gdi.h"

// The low eight bits of the user's default language identifier.
int UserPrimaryLanguage();

// Primary languages the controls look at.
inline constexpr int kLangGerman = 0x07;
inline constexpr int kLangGreek = 0x08;
inline constexpr int kLangSpanish = 0x0a;
inline constexpr int kLangFrench = 0x0c;
inline constexpr int kLangJapanese = 0x11;
inline constexpr int kLangPolish = 0x15;
inline constexpr int kLangPortuguese = 0x16;
inline constexpr int kLangRussian = 0x19;
inline constexpr int kLangSlovak = 0x1b;
inline constexpr int kLangSwedish = 0x1d;

// Creates `font` as the font of `window` (its dialog font; the layer's
// dialog face when it has none) at `points` points, height
// -(points x vertical dots per inch) / 72, with `weight` when it is not 0.
void CreateFontFrom(CFont& font, const CWnd* window, int points, int weight = 0);
