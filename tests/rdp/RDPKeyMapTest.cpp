/*
 * Checks the keyboard lookups against fixed tables: Linux and X11 key codes to scan codes, and XKB
 * layout names to Windows layout numbers. A failing row prints its key, and the loops go on to the
 * remaining rows.
 */
#include "rdp/RDPKeyMap.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

using namespace kol;

TEST(RDPKeyMap, LinuxKeysToScanCodes)
{
    // Extended keys carry 0x100 on top of the base code: left Ctrl is 0x1D and right Ctrl 0x11D.
    const std::pair<quint32, quint32> cases[] = {
        {KEY_A, 0x1E},          {KEY_Q, 0x10},          {KEY_ESC, 0x01},       {KEY_GRAVE, 0x29},
        {KEY_102ND, 0x56},      {KEY_BACKSLASH, 0x2B},  {KEY_LEFTCTRL, 0x1D},  {KEY_RIGHTCTRL, 0x11D},
        {KEY_LEFTALT, 0x38},    {KEY_RIGHTALT, 0x138},  {KEY_LEFTMETA, 0x15B}, {KEY_RIGHTMETA, 0x15C},
        {KEY_COMPOSE, 0x15D},   {KEY_KPENTER, 0x11C},   {KEY_KPSLASH, 0x135},  {KEY_KPASTERISK, 0x37},
        {KEY_KPDOT, 0x53},      {KEY_NUMLOCK, 0x45},    {KEY_F1, 0x3B},        {KEY_F10, 0x44},
        {KEY_F11, 0x57},        {KEY_F12, 0x58},        {KEY_F13, 0x64},       {KEY_F24, 0x76},
        {KEY_HOME, 0x147},      {KEY_END, 0x14F},       {KEY_PAGEUP, 0x149},   {KEY_PAGEDOWN, 0x151},
        {KEY_INSERT, 0x152},    {KEY_DELETE, 0x153},    {KEY_UP, 0x148},       {KEY_DOWN, 0x150},
        {KEY_LEFT, 0x14B},      {KEY_RIGHT, 0x14D},     {KEY_SYSRQ, 0x137},    {KEY_YEN, 0x7D},
        {KEY_RO, 0x73},         {KEY_KPEQUAL, 0x59},
    };
    for (const auto& [code, scan] : cases)
        EXPECT_EQ(RDPKeyMap::scancode(code), scan) << code;
    // A key without a mapping gives nullopt, not 0, so a caller can drop it instead of sending a
    // made-up code.
    for (quint32 never : {0u, quint32(KEY_MUTE), quint32(KEY_VOLUMEDOWN), quint32(KEY_VOLUMEUP), quint32(KEY_FN), 600u})
        EXPECT_EQ(RDPKeyMap::scancode(never), std::nullopt) << never;
    // X key codes are the Linux codes plus 8.
    EXPECT_EQ(RDPKeyMap::scancodeForX11KeyCode(38), 0x1Eu);
    // Below 8 there is no Linux code: 5 - 8 would wrap round in unsigned arithmetic.
    EXPECT_EQ(RDPKeyMap::scancodeForX11KeyCode(5), std::nullopt);
}

TEST(RDPKeyMap, XkbLayoutsToWindowsLayouts)
{
    struct Case {
        const char* layout;
        const char* variant;
        quint32 expected;
    };
    // Identifiers are in decimal: 1036 is 0x040C. A variant counts only where it changes the
    // result: "ca" gives 3084 but "ca" with "multix" 1033, while "oss" leaves "fr" at 1036. Case
    // is ignored, and an empty name or "ru" falls back to 1033, US English.
    const Case cases[] = {
        {"fr", "", 1036},    {"fr", "oss", 1036}, {"be", "", 2060},  {"ca", "", 3084},   {"ca", "multix", 1033},
        {"ch", "fr", 4108},  {"ch", "", 2055},    {"ch", "de_nodeadkeys", 2055},          {"de", "", 1031},
        {"at", "", 3079},    {"es", "", 1034},    {"it", "", 1040},  {"pt", "", 2070},   {"br", "", 1046},
        {"gb", "", 2057},    {"ie", "", 6153},    {"nl", "", 1043},  {"se", "", 1053},   {"no", "", 1044},
        {"dk", "", 1030},    {"fi", "", 1035},    {"us", "", 1033},  {"", "", 1033},     {"FR", "", 1036},
        {"ru", "", 1033},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RDPKeyMap::windowsLayoutIdentifier(c.layout, c.variant), c.expected) << c.layout << " " << c.variant;
}
