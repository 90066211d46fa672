/*
 * Checks the result-code table from three sides. First, each entry from AllResultCodes must have
 * the shared top byte 0x87, a module nibble of 0, 2, 3 or 4, a failing value that no other entry
 * uses, and FindResultCode must find it again at its own address. Second, lookups of values
 * outside the table must return null. Third, a literal copy of the whole table fixes each entry's
 * position, number, name and message key. Names and keys are compared as text, so only their
 * content matters, not where they are stored.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <set>

#include "config/result_codes.h"

namespace {

TEST(ResultCodes, EveryCodeIsAFailureOfItsModuleAndUnique) {
  // Holds the values met so far; insert's second member is false on a repeat, which marks the
  // later entry as the duplicate.
  std::set<HRESULT> seen;
  for (const ResultCodeInfo& info : AllResultCodes()) {
    DWORD v = static_cast<DWORD>(info.value);
    EXPECT_EQ(v >> 24, 0x87u) << info.name;
    // Bits 20 to 23 hold the module: for 0x87400078 that is (0x87400078 >> 20) & 0xF = 4.
    DWORD module = (v >> 20) & 0xF;
    EXPECT_TRUE(module == 0 || module == 2 || module == 3 || module == 4) << info.name;
    // FAILED is true for any negative HRESULT, and a value with top byte 0x87 is negative as a
    // signed 32-bit number.
    EXPECT_TRUE(FAILED(info.value)) << info.name;
    EXPECT_TRUE(seen.insert(info.value).second) << "duplicate " << info.name;
    // Comparing addresses, not values, proves the lookup returns the table's own entry and not
    // another one with an equal number.
    EXPECT_EQ(FindResultCode(info.value), &info);
  }
}

TEST(ResultCodes, LookupOfUnknownCodesAndKeylessCodes) {
  // Zero and the system's E_FAIL lie outside the 0x87 range and must match nothing.
  EXPECT_EQ(FindResultCode(0), nullptr);
  EXPECT_EQ(FindResultCode(E_FAIL), nullptr);
  // 0x87400080 falls between two listed module-4 codes (0x8740007f and 0x87400081), so the lookup
  // must match exactly and not by range.
  EXPECT_EQ(FindResultCode(NbCode(0x87400080u)), nullptr);
  const ResultCodeInfo* setProperty = FindResultCode(NB_PLAYER_E_SET_PROPERTY);
  ASSERT_NE(setProperty, nullptr);
  // An entry can exist with no message key; its messageKey is then null, not an empty string.
  EXPECT_EQ(setProperty->messageKey, nullptr);
  // The player's generic failure has a key without the project prefix.
  EXPECT_STREQ(FindResultCode(PLAYER_E_FAIL)->messageKey, L"PLAYER_E_FAIL");
  // Entries also carry the table they belong to; this one is in the effect table although its
  // value lies in module 4.
  EXPECT_EQ(FindResultCode(NB_SERVICE_DEEP_TONE_OFF)->table, ResultTable::kEffect);
}

// The whole table, value by value: the constant, its number, its name and its
// message key (none: never shown to the user), in this order.
TEST(ResultCodes, TableHoldsEveryCodeWithItsNameAndKey) {
  struct Row {
    DWORD value;
    HRESULT constant;
    const char* name;
    const wchar_t* key;
  } rows[] = {
      {0x87000000u, NIMBO_E_FAIL, "NIMBO_E_FAIL", L"NIMBO_E_FAIL"},
      {0x87000001u, NIMBO_E_NOTIMPL, "NIMBO_E_NOTIMPL", L"NIMBO_E_NOTIMPL"},
      {0x87000002u, NIMBO_E_OUTOFMEMORY, "NIMBO_E_OUTOFMEMORY", L"NIMBO_E_OUTOFMEMORY"},
      {0x87000003u, NIMBO_E_INVALIDARG, "NIMBO_E_INVALIDARG", L"NIMBO_E_INVALIDARG"},
      {0x87000004u, NIMBO_E_POINTER, "NIMBO_E_POINTER", L"NIMBO_E_POINTER"},
      {0x87000005u, NIMBO_E_HANDLE, "NIMBO_E_HANDLE", L"NIMBO_E_HANDLE"},
      {0x87200001u, NBEM_E_FAIL, "NBEM_E_FAIL", L"NBEM_E_FAIL"},
      {0x87200002u, NBEM_E_REINITED, "NBEM_E_REINITED", L"NBEM_E_REINITED"},
      {0x87200003u, NBEM_E_UNINITED, "NBEM_E_UNINITED", L"NBEM_E_UNINITED"},
      {0x87200004u, NBEM_E_OUTOFMEM, "NBEM_E_OUTOFMEM", L"NBEM_E_OUTOFMEM"},
      {0x87200005u, NBEM_E_UNKNOWN_EFFECT, "NBEM_E_UNKNOWN_EFFECT", L"NBEM_E_UNKNOWN_EFFECT"},
      {0x87200006u, NBEM_E_DLL_PATH, "NBEM_E_DLL_PATH", L"NBEM_E_DLL_PATH"},
      {0x87200007u, NBEM_E_LOAD_DLL, "NBEM_E_LOAD_DLL", L"NBEM_E_LOAD_DLL"},
      {0x87200008u, NBEM_E_LOAD_LIBRARY, "NBEM_E_LOAD_LIBRARY", L"NBEM_E_LOAD_LIBRARY"},
      {0x87200009u, NBEM_E_GET_EFFECT, "NBEM_E_GET_EFFECT", L"NBEM_E_GET_EFFECT"},
      {0x8720000au, NBEM_E_BAD_POINTER, "NBEM_E_BAD_POINTER", L"NBEM_E_BAD_POINTER"},
      {0x8720000bu, NBEM_E_BAD_PARAMS, "NBEM_E_BAD_PARAMS", L"NBEM_E_BAD_PARAMS"},
      {0x8720000cu, NBEM_E_OPEN_DEVICE, "NBEM_E_OPEN_DEVICE", L"NBEM_E_OPEN_DEVICE"},
      {0x8720000du, NBEM_E_START_HOOK, "NBEM_E_START_HOOK", L"NBEM_E_START_HOOK"},
      {0x8720000eu, NBEM_E_GUESS_SIZE, "NBEM_E_GUESS_SIZE", L"NBEM_E_GUESS_SIZE"},
      {0x87300001u, PLAYER_E_FAIL, "PLAYER_E_FAIL", L"PLAYER_E_FAIL"},
      {0x87400071u, NB_E_REG_VALUE, "NB_E_REG_VALUE", nullptr},
      {0x87400073u, NB_E_OPEN_USER_KEY, "NB_E_OPEN_USER_KEY", nullptr},
      {0x87400074u, NB_E_CREATE_KEY, "NB_E_CREATE_KEY", nullptr},
      {0x87400077u, NB_SERVICE_EFFECT_OFF, "NB_SERVICE_EFFECT_OFF", L"NB_SERVICE_EFFECT_OFF"},
      {0x87400078u, NB_SERVICE_DEEP_TONE_OFF, "NB_SERVICE_DEEP_TONE_OFF", L"NB_SERVICE_DEEP_TONE_OFF"},
      {0x8740007cu, NB_PLAYER_E_CAPTURE, "NB_PLAYER_E_CAPTURE", L"NB_PLAYER_E_CAPTURE"},
      {0x8740007du, NB_PLAYER_E_RECORD, "NB_PLAYER_E_RECORD", L"NB_PLAYER_E_RECORD"},
      {0x8740007eu, NB_PLAYER_E_SET_PROPERTY, "NB_PLAYER_E_SET_PROPERTY", nullptr},
      {0x8740007fu, NB_PLAYER_E_STOP, "NB_PLAYER_E_STOP", nullptr},
      {0x87400081u, NB_MSG_SHORTAGE_OF_FREESPACE, "NB_MSG_SHORTAGE_OF_FREESPACE", L"NB_MSG_SHORTAGE_OF_FREESPACE"},
      {0x87400082u, NB_PLAYER_E_DUMPDEVICE, "NB_PLAYER_E_DUMPDEVICE", L"NB_PLAYER_E_DUMPDEVICE"},
      {0x87400084u, NB_PLAYER_E_PREVIEW, "NB_PLAYER_E_PREVIEW", L"NB_PLAYER_E_PREVIEW"},
      {0x87400085u, NB_E_HELP_NOT_FOUND, "NB_E_HELP_NOT_FOUND", L"NB_MSG_HELP_NOT_FOUND"},
      {0x87400086u, NB_E_HELP_CANNOT_OPEN, "NB_E_HELP_CANNOT_OPEN", L"NB_MSG_HELP_CANNOT_OPEN"},
      {0x87400087u, NB_PLAYER_E_FRAME_SIZE, "NB_PLAYER_E_FRAME_SIZE", L"NB_PLAYER_E_FRAME_SIZE"},
  };
  const auto all = AllResultCodes();
  // The fatal size check comes first, so the indexed loop below never reads past either array.
  ASSERT_EQ(all.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    // Checks the named constant on its own, so a constant and its table entry cannot drift apart
    // unnoticed.
    EXPECT_EQ(static_cast<DWORD>(row.constant), row.value);
    // Position i of AllResultCodes must hold row i, so the table's order is part of what is
    // checked.
    EXPECT_EQ(static_cast<DWORD>(all[i].value), row.value);
    EXPECT_STREQ(all[i].name, row.name);
    // A null key in the row demands a null key in the table; otherwise ASSERT_NE ends the test at
    // the first missing key before its text is compared.
    if (row.key == nullptr) {
      EXPECT_EQ(all[i].messageKey, nullptr);
    } else {
      ASSERT_NE(all[i].messageKey, nullptr);
      EXPECT_STREQ(all[i].messageKey, row.key);
    }
  }
}

}  // namespace
