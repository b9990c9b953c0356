// Every enumeration stored by its raw value is read back from what it writes, through the one
// table it declares; raw values of earlier versions are read but never written nor listed.
#include "model/AppSettings.h"
#include "model/EditorOptions.h"
#include "model/PermissionBits.h"
#include "model/RDPOptions.h"
#include "model/S3Options.h"
#include "model/SessionIcon.h"
#include "model/SessionType.h"
#include "model/ShortcutAction.h"
#include "model/TerminalTheme.h"

#include <QSet>
#include <gtest/gtest.h>

using namespace kol;

namespace {

// Checks one enumeration: how many cases it has, that each one survives writing and reading, and
// that near misses are refused. The raw values in someRaw are a sample that must be among those
// written, so renaming one of them fails here even though the round trip still holds.
template <typename E>
void expectRoundTrip(const char* name, qsizetype count, const QStringList& someRaw)
{
    // The checks below are shared by all the enumerations, so the trace tells which one failed.
    SCOPED_TRACE(name);
    const QList<E>& cases = allCases<E>();
    EXPECT_EQ(cases.size(), count);
    QSet<QString> written;
    for (E value : cases) {
        const QString raw = toString(value);
        EXPECT_FALSE(raw.isEmpty());
        EXPECT_EQ(fromString<E>(raw), value) << raw.toStdString();
        written.insert(raw);
    }
    // Two cases writing the same text would collapse into one entry, for instance 10 entries for
    // 11 session types.
    EXPECT_EQ(written.size(), count) << "raw values are distinct";
    for (const QString& raw : someRaw)
        EXPECT_TRUE(written.contains(raw)) << raw.toStdString();
    // Compared exactly: no other case, no blanks.
    for (const QString& raw : someRaw) {
        // Flips the case so that the probe differs from the raw value: "ssh" is tried as "SSH",
        // and a value already in capitals would be tried in small letters.
        EXPECT_EQ(fromString<E>(raw.toUpper() == raw ? raw.toLower() : raw.toUpper()), std::nullopt) << raw.toStdString();
        EXPECT_EQ(fromString<E>(raw + " "), std::nullopt) << raw.toStdString();
    }
    EXPECT_EQ(fromString<E>(QString()), std::nullopt);
}

} // namespace

TEST(EnumText, EveryEnumerationReadsBackWhatItWrites)
{
    // The count is the full number of cases, so adding or removing one means changing its line
    // here.
    expectRoundTrip<SessionType>("SessionType", 11, {"ssh", "serial", "browser"});
    expectRoundTrip<EditorTheme>("EditorTheme", 7, {"auto", "solarizedDark"});
    expectRoundTrip<AgentSocketChoice>("AgentSocketChoice", 3, {"system", "bitwarden", "custom"});
    expectRoundTrip<InterfaceAppearance>("InterfaceAppearance", 3, {"system", "light", "dark"});
    expectRoundTrip<S3Addressing>("S3Addressing", 3, {"auto", "path", "virtualHosted"});
    expectRoundTrip<RDPAudio>("RDPAudio", 3, {"local", "remote", "none"});
    expectRoundTrip<RDPGatewayMode>("RDPGatewayMode", 2, {"always", "exceptLocal"});
    expectRoundTrip<PermissionScope>("PermissionScope", 3, {"none", "directories", "all"});
    expectRoundTrip<TerminalTheme>("TerminalTheme", 9, {"moba", "kolvenmark"});
    expectRoundTrip<SessionTint>("SessionTint", 9, {"blue", "gray"});
    expectRoundTrip<ShortcutAction>("ShortcutAction", 22, {"quickConnect", "multiExec"});
    expectRoundTrip<ShortcutSection>("ShortcutSection", 4, {"Sessions", "Éditeur"});
}

TEST(EnumText, EarlierRawValuesAreReadButNeverWritten)
{
    // A stored "classique" is read as classic and written back as "moba", so saving replaces the
    // earlier value.
    EXPECT_EQ(fromString<TerminalTheme>("classique"), TerminalTheme::classic);
    EXPECT_EQ(fromString<TerminalTheme>("ostrandine"), TerminalTheme::kolvenmark);
    EXPECT_EQ(toString(TerminalTheme::classic), "moba");
    EXPECT_EQ(toString(TerminalTheme::kolvenmark), "kolvenmark");
    // An earlier value listed as a case of its own would show classic twice wherever the themes
    // are enumerated.
    EXPECT_EQ(allCases<TerminalTheme>().count(TerminalTheme::classic), 1) << "listed once";
}
