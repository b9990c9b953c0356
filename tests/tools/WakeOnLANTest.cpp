// MAC addresses, the magic packet, the broadcast addresses of an interface list, sends to a
// UDP socket on 127.0.0.1, and the saved machines' file.
#include "UdpCatcher.h"
#include "tools/WakeOnLAN.h"
#include "tools/WakeOnLANStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/stat.h>

using namespace kol;

namespace {

const QByteArray kMac = QByteArray::fromHex("3c7c3f12abcd");

// A fresh id on each call keeps two machines distinct even when their name and MAC are equal.
WakeTarget machine(const char* name, const char* mac = "3c:7c:3f:12:ab:cd")
{
    return WakeTarget{QUuid::createUuid(), name, mac, QString(), QString()};
}

// A failed ASSERT returns from this helper alone and the calling test goes on. The file is closed
// on return, so the bytes are flushed before a store reads them.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

TEST(WakeOnLAN, MacTexts)
{
    // What counts is twelve hexadecimal digits: separators may be mixed, doubled, missing or
    // placed between single digits. Blanks around the text are dropped, including the no-break
    // space that ends one of the samples.
    const char* same[] = {
        "3c:7c:3f:12:ab:cd", " 3C-7C-3F-12-AB-CD ", "3c7c.3f12.abcd", "3c 7c 3f 12 ab cd",
        "3c7c3f12abcd", "3:c:7:c:3:f:1:2:a:b:c:d", "\t3c:7c-3f.12 ab::cd\u00a0", "3c7c3f-12:ab.cd",
    };
    for (const char* text : same) {
        SCOPED_TRACE(text);
        EXPECT_EQ(WakeOnLAN::parseMAC(QString::fromUtf8(text)), kMac);
    }
    // A tab is dropped at the ends but is no separator in the middle, and a newline is refused
    // even at the end. Eleven or fourteen digits are refused too. The last sample starts with a
    // full-width three, which a Unicode-aware digit test would take for a digit.
    const char* refused[] = {
        "", "   ", "3c:7c:3f:12:ab", "3c:7c:3f:12:ab:cd:ef", "3c:7c:3f:12:ab:cg", "3c:7c:3f:12:ab\t:cd",
        "3c:7c:3f:12:ab:cd\n", "3c_7c_3f_12_ab_cd", "3c:7c:3f:12:ab:c", "３c:7c:3f:12:ab:cd",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(WakeOnLAN::parseMAC(QString::fromUtf8(text)).has_value());
    }
    EXPECT_EQ(WakeOnLAN::format(kMac), "3c:7c:3f:12:ab:cd");
    // Formatting does not insist on six bytes: three bytes give three pairs, in lower case and
    // with the leading zero kept.
    EXPECT_EQ(WakeOnLAN::format(QByteArray::fromHex("00FF0a")), "00:ff:0a");
}

TEST(WakeOnLAN, MagicPacket)
{
    const QByteArray packet = WakeOnLAN::magicPacket(kMac);
    ASSERT_EQ(packet.size(), 102);
    EXPECT_EQ(packet.left(6), QByteArray(6, char(0xFF)));
    // Copy i starts at 6 + 6 * i, so the last one, i = 15, covers bytes 96 to 101 and ends the
    // packet.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(packet.mid(6 + 6 * i, 6), kMac) << i;
}

TEST(WakeOnLAN, BroadcastAddressesOfAnInterfaceList)
{
    auto entry = [](const char* name, unsigned flags, std::optional<uint32_t> broadcast) {
        return InterfaceAddress{name, flags, uint32_t(0x0A000001), uint32_t(0xFFFFFF00), broadcast};
    };
    // An entry needs both flags. In the skipped case, eth0 lacks IFF_UP and tun0 lacks
    // IFF_BROADCAST, while lo has both but is a loopback and eth1 has both but no address.
    const unsigned up = IFF_UP | IFF_BROADCAST;
    struct Case {
        const char* why;
        QList<InterfaceAddress> interfaces;
        QStringList addresses;
    } cases[] = {
        {"none", {}, {"255.255.255.255"}},
        {"one subnet twice", {entry("eth0", up, 0xC0A801FF), entry("eth0:1", up, 0xC0A801FF)},
         {"192.168.1.255", "255.255.255.255"}},
        {"in the system's order", {entry("wlan0", up, 0x0A0000FF), entry("eth0", up, 0xC0A801FF)},
         {"10.0.0.255", "192.168.1.255", "255.255.255.255"}},
        {"the all-ones address in its interface's place",
         {entry("eth0", up, 0xFFFFFFFF), entry("eth1", up, 0xC0A801FF)}, {"255.255.255.255", "192.168.1.255"}},
        {"down, loopback, no broadcast flag or no address skipped",
         {entry("eth0", IFF_BROADCAST, 0x0A0000FF), entry("lo", up | IFF_LOOPBACK, 0x7FFFFFFF),
          entry("tun0", IFF_UP | IFF_POINTOPOINT, 0x0A0100FF), entry("eth1", up, std::nullopt)},
         {"255.255.255.255"}},
        {"container bridges are not filtered by name", {entry("docker0", up, 0xAC11FFFF)},
         {"172.17.255.255", "255.255.255.255"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(WakeOnLAN::broadcastAddresses(c.interfaces), c.addresses);
    }
}

TEST(WakeOnLAN, SendOutcomes)
{
    test::UdpCatcher catcher;
    // Port 0 would mean the catcher did not bind, and silence on it would then prove nothing.
    ASSERT_NE(catcher.port(), 0);

    // The bad destination is reported on its own and does not hold back the packet for the good
    // one.
    WakeOnLAN::Outcome outcome = WakeOnLAN::send(kMac, {"127.0.0.1", "nas.local"}, catcher.port());
    EXPECT_EQ(outcome.sent, 1);
    EXPECT_EQ(outcome.errors, QStringList{"nas.local : adresse invalide"});
    EXPECT_EQ(catcher.receive(), WakeOnLAN::magicPacket(kMac));

    outcome = WakeOnLAN::send(kMac, {"127.0.0.1", "127.0.0.2"}, catcher.port());
    EXPECT_EQ(outcome.sent, 2); // the second went out, to nobody
    EXPECT_TRUE(outcome.errors.isEmpty());
    EXPECT_EQ(catcher.receive().size(), 102);

    // With no destination there is neither a send nor an error, so a caller cannot take an empty
    // error list as proof that something went out.
    outcome = WakeOnLAN::send(kMac, {}, catcher.port());
    EXPECT_EQ(outcome.sent, 0);
    EXPECT_TRUE(outcome.errors.isEmpty());

    // Five bytes are not a MAC: the one error concerns the MAC and the valid destination is not
    // tried.
    outcome = WakeOnLAN::send(kMac.left(5), {"127.0.0.1"}, catcher.port());
    EXPECT_EQ(outcome.sent, 0);
    EXPECT_EQ(outcome.errors, QStringList{"Adresse MAC invalide."});

    outcome = WakeOnLAN::send(kMac, {" 127.0.0.1", QStringLiteral("127.0.0.1") + QChar(0) + "x"}, catcher.port());
    EXPECT_EQ(outcome.sent, 0);
    EXPECT_EQ(outcome.errors.size(), 2);
    // The two packets that reached the catcher were read above, so anything left in the queue
    // could only come from the later sends.
    EXPECT_EQ(catcher.receive(200), QByteArray()); // nothing went out for the refused sends
}

TEST(WakeOnLANStore, SavesSortedPrettyJsonAndReadsItBack)
{
    QTemporaryDir dir;
    WakeTarget nas = machine("NAS du salon");
    nas.host = "nas.local";
    nas.broadcast = "192.168.20.255";
    // The empty name sorts before the other one, yet this machine is expected second when read
    // back: sorting applies to the keys of an object, not to the machines.
    const WakeTarget pc = machine("", "00:11:22:33:44:55");
    {
        WakeOnLANStore store(dir.path());
        EXPECT_TRUE(store.targets().isEmpty());
        EXPECT_FALSE(store.lastError().has_value()); // no file yet is no error
        store.upsert(nas);
        store.upsert(pc);
    }
    QFile file(dir.filePath("wake-on-lan.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // The file holds the id in upper case and without the braces QUuid writes by default.
    const QString id = nas.id.toString(QUuid::WithoutBraces).toUpper();
    EXPECT_TRUE(text.startsWith("[\n  {\n    \"broadcast\": \"192.168.20.255\",\n    \"host\": \"nas.local\",\n    \"id\": \"" +
                                id.toUtf8() + "\",\n    \"mac\": \"3c:7c:3f:12:ab:cd\",\n    \"name\": \"NAS du salon\"\n  },"))
        << text.toStdString();
    struct stat info{};
    ASSERT_EQ(stat(QFile::encodeName(file.fileName()).constData(), &info), 0);
    // The mask drops the file type bits. 0600 leaves reading and writing to the owner, with
    // nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    WakeOnLANStore again(dir.path());
    // A second store on the same folder has just the file to go by, so equality covers the ids,
    // the empty fields and the order.
    EXPECT_EQ(again.targets(), (QList<WakeTarget>{nas, pc}));
}

TEST(WakeOnLANStore, UpsertReplacesInPlaceAndRemoveKeepsOrder)
{
    QTemporaryDir dir;
    WakeOnLANStore store(dir.path());
    const WakeTarget a = machine("A"), b = machine("B"), c = machine("C");
    store.upsert(a);
    store.upsert(b);
    store.upsert(c);
    // The copy keeps b's id, and that is what upsert() matches on: the changed name replaces b
    // between a and c instead of adding a fourth entry.
    WakeTarget renamed = b;
    renamed.name = "B2";
    store.upsert(renamed);
    EXPECT_EQ(store.targets(), (QList<WakeTarget>{a, renamed, c}));
    store.remove(a.id);
    store.remove(QUuid::createUuid()); // nothing to remove: saved all the same
    EXPECT_EQ(store.targets(), (QList<WakeTarget>{renamed, c}));
    // Read back through a new store, so the replacement and the removal are checked on disk as
    // well as in memory.
    EXPECT_EQ(WakeOnLANStore(dir.path()).targets(), (QList<WakeTarget>{renamed, c}));
}

TEST(WakeOnLANStore, StrictReadingAndTheUnreadableFileKeptAside)
{
    // The id is in lower case although saving writes upper case, so a file with either form can be
    // read.
    const QByteArray good =
        R"([{"broadcast":"","host":"","id":"6f1c2a4e-9b1d-4c3e-8f00-0123456789ab","mac":"3c:7c:3f:12:ab:cd","name":"A","extra":1}])";
    // The bad id has braces, a form QUuid's own parser accepts, so the refusal shows a stricter
    // check than that. An empty array is a valid list with no machines and must not count as
    // unreadable.
    struct Case {
        const char* why;
        QByteArray bytes;
        int count; // -1: unreadable
    } cases[] = {
        {"extra keys ignored, id in lower case", good, 1},
        {"empty array", "[]", 0},
        {"missing host", R"([{"broadcast":"","id":"6F1C2A4E-9B1D-4C3E-8F00-0123456789AB","mac":"x","name":"A"}])", -1},
        {"number for a name", R"([{"broadcast":"","host":"","id":"6F1C2A4E-9B1D-4C3E-8F00-0123456789AB","mac":"x","name":3}])", -1},
        {"null for a mac", R"([{"broadcast":"","host":"","id":"6F1C2A4E-9B1D-4C3E-8F00-0123456789AB","mac":null,"name":""}])", -1},
        {"bad id", R"([{"broadcast":"","host":"","id":"{6F1C2A4E-9B1D-4C3E-8F00-0123456789AB}","mac":"","name":""}])", -1},
        {"not an array", R"({"machines":[]})", -1},
        {"an array of strings", R"(["a"])", -1},
        {"not JSON", "[{", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A folder of its own for each case, so that a file set aside by one is not counted in the
        // next.
        QTemporaryDir dir;
        writeFile(dir.filePath("wake-on-lan.json"), c.bytes);
        WakeOnLANStore store(dir.path());
        if (c.count >= 0) {
            EXPECT_EQ(store.targets().size(), c.count);
            EXPECT_FALSE(store.lastError().has_value());
            continue;
        }
        // An unreadable file gives an empty list and an error, so the caller can tell it from a
        // list that is really empty.
        EXPECT_TRUE(store.targets().isEmpty());
        ASSERT_TRUE(store.lastError().has_value());
        EXPECT_TRUE(store.lastError()->startsWith("Lecture de la liste impossible : ")) << store.lastError()->toStdString();

        // The next addition keeps the unreadable file aside instead of writing over it.
        store.upsert(machine("B"));
        // The end of the name varies, hence the pattern.
        const QStringList aside = QDir(dir.path()).entryList({"wake-on-lan.json.illisible-*"}, QDir::Files);
        ASSERT_EQ(aside.size(), 1);
        QFile kept(dir.filePath(aside.first()));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), c.bytes);
        // The new file holds B alone and reads without trouble: nothing from the unreadable one
        // was carried over.
        EXPECT_EQ(WakeOnLANStore(dir.path()).targets().size(), 1);
        // Only the first save sets the file aside.
        store.upsert(machine("C"));
        EXPECT_EQ(QDir(dir.path()).entryList({"wake-on-lan.json.illisible-*"}, QDir::Files).size(), 1);
    }
}

TEST(WakeOnLANStore, AFailedSaveIsReportedAndTheListKept)
{
    QTemporaryDir dir;
    const QString blocked = dir.filePath("blocked");
    writeFile(blocked, "a file where the folder should be");
    WakeOnLANStore store(blocked);
    // The path names a regular file, so nothing can be created below it. The machine stays in
    // memory and the failure is told through lastError().
    store.upsert(machine("A"));
    EXPECT_EQ(store.targets().size(), 1);
    ASSERT_TRUE(store.lastError().has_value());
    EXPECT_TRUE(store.lastError()->startsWith("Enregistrement impossible : ")) << store.lastError()->toStdString();
}
