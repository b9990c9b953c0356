// Target and port texts: what a text stands for, the caps that keep a scan bounded, the errors
// shown to the user, and the network proposed by default.
#include "tools/ScanTarget.h"

#include <gtest/gtest.h>
#include <net/if.h>

using namespace kol;

namespace {

struct Expanded {
    const char* text;
    qsizetype count;
    const char* first;
    const char* last;
};

struct Refused {
    const char* text;
    ScanTargetError::Kind kind;
    const char* message;
};

ScanTargetError refusal(const QString& text, bool ports = false)
{
    try {
        if (ports)
            ScanTarget::parsePorts(text);
        else
            ScanTarget::parse(text);
    } catch (const ScanTargetError& error) {
        return error;
    }
    ADD_FAILURE() << "accepted: " << text.toStdString();
    return ScanTargetError::empty();
}

} // namespace

TEST(ScanTarget, TextsExpandToTheirAddressesInOrder)
{
    const Expanded cases[] = {
        {"192.168.1.0/24", 254, "192.168.1.1", "192.168.1.254"},
        {"192.168.1.77/24", 254, "192.168.1.1", "192.168.1.254"}, // host bits cleared
        {"192.168.1.9/32", 1, "192.168.1.9", "192.168.1.9"},
        {"10.0.0.0/31", 2, "10.0.0.0", "10.0.0.1"},
        {"10.0.0.0/30", 2, "10.0.0.1", "10.0.0.2"},
        {"10.0.0.0/20", 4094, "10.0.0.1", "10.0.15.254"},
        {"10.0.0.5-40", 36, "10.0.0.5", "10.0.0.40"},
        {"10.0.0.250-10.0.1.5", 12, "10.0.0.250", "10.0.1.5"},
        {"10.0.0.7-7", 1, "10.0.0.7", "10.0.0.7"},
        {"10.0.0.1, 10.0.0.1;10.0.0.2", 2, "10.0.0.1", "10.0.0.2"},
        {"10.0.0.5 010.0.0.5", 2, "10.0.0.5", "010.0.0.5"}, // compared as written
        {"10.0.0.1 10.0.0.5-6 10.0.1.0/31", 5, "10.0.0.1", "10.0.1.1"},
        {"nas-01 ; 10.0.0.9", 2, "nas-01", "10.0.0.9"},
        {"nas.lan 10.0.0.9 serveur", 3, "nas.lan", "serveur"},
        {"serveur.local", 1, "serveur.local", "serveur.local"},
        {"nas-01,nas_02", 2, "nas-01", "nas_02"},
        {"10.0.0.300", 1, "10.0.0.300", "10.0.0.300"}, // a host name by its characters
        {"poste-été", 1, "poste-été", "poste-été"},
        {"10.0.0.3,10.0.0.1-4", 4, "10.0.0.3", "10.0.0.4"}, // first occurrence keeps its place
    };
    for (const Expanded& c : cases) {
        SCOPED_TRACE(c.text);
        const QStringList list = ScanTarget::parse(QString::fromUtf8(c.text));
        ASSERT_EQ(list.size(), c.count);
        EXPECT_EQ(list.first(), QString::fromUtf8(c.first));
        EXPECT_EQ(list.last(), QString::fromUtf8(c.last));
    }
    EXPECT_EQ(ScanTarget::parse("10.0.0.3,10.0.0.1-4"), (QStringList{"10.0.0.3", "10.0.0.1", "10.0.0.2", "10.0.0.4"}));
}

TEST(ScanTarget, RefusedTextsNameThePartOrTheCount)
{
    using K = ScanTargetError::Kind;
    const Refused cases[] = {
        {"10.0.0.0/19", K::tooMany, "8192 adresses : la limite est 4096 par analyse."},
        {"10.0.0.0/1", K::tooMany, "2147483647 adresses : la limite est 4096 par analyse."},
        {"10.0.0.0/0", K::tooMany, "2147483647 adresses : la limite est 4096 par analyse."},
        {"10.0.0.0-10.0.16.0", K::tooMany, "4097 adresses : la limite est 4096 par analyse."},
        // Repeats count until they are removed: 2 × 4094.
        {"10.0.0.0/20 10.0.0.0/20", K::tooMany, "8188 adresses : la limite est 4096 par analyse."},
        {"10.0.0.0/33", K::invalid, "« 10.0.0.0/33 » n'est pas une adresse, une plage ou un réseau valide."},
        {"10.0.0.0/", K::invalid, "« 10.0.0.0/ » n'est pas une adresse, une plage ou un réseau valide."},
        {"10.0.0.0/+24", K::invalid, "« 10.0.0.0/+24 » n'est pas une adresse, une plage ou un réseau valide."},
        {"serveur/local", K::invalid, "« serveur/local » n'est pas une adresse, une plage ou un réseau valide."},
        {"10.0.0.40-5", K::invalid, "« 10.0.0.40-5 » n'est pas une adresse, une plage ou un réseau valide."},
        {"10.0.0.5-256", K::invalid, "« 10.0.0.5-256 » n'est pas une adresse, une plage ou un réseau valide."},
        {"a:b", K::invalid, "« a:b » n'est pas une adresse, une plage ou un réseau valide."},
        {"ok.lan, $(reboot)", K::invalid, "« $(reboot) » n'est pas une adresse, une plage ou un réseau valide."},
        {"nas\tnas2", K::invalid, "« nas\tnas2 » n'est pas une adresse, une plage ou un réseau valide."},
        // Spaces separate targets, but one-label words only are a name typed with spaces.
        {"serveur avec espaces", K::invalid,
         "« serveur avec espaces » : un nom de machine ne contient pas d'espace. Séparez plusieurs cibles par des virgules."},
        {"10.0.0.1, nas 01", K::invalid,
         "« nas 01 » : un nom de machine ne contient pas d'espace. Séparez plusieurs cibles par des virgules."},
        {"", K::empty, "Indiquez une adresse, une plage (192.168.1.10-50) ou un réseau (192.168.1.0/24)."},
        {" ,; ", K::empty, "Indiquez une adresse, une plage (192.168.1.10-50) ou un réseau (192.168.1.0/24)."},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.text);
        const ScanTargetError error = refusal(QString::fromUtf8(c.text));
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(error.message(), QString::fromUtf8(c.message));
    }
    // The first bad part stops the reading, even when a later part would be too big.
    EXPECT_EQ(refusal("bad/1 10.0.0.0/8").kind(), ScanTargetError::Kind::invalid);
}

TEST(ScanTarget, AddressTextsBothWays)
{
    EXPECT_EQ(ScanTarget::ipv4("192.168.1.10"), 0xC0A8010Au);
    EXPECT_EQ(ScanTarget::ipv4("010.0.0.5"), 0x0A000005u); // decimal, never octal
    for (const char* text : {"1.2.3", "1.2.3.4.5", "1..3.4", "1.2.3.256", "1.2.3.-4", "1.2.3. 4", "a.b.c.d", ""})
        EXPECT_FALSE(ScanTarget::ipv4(text).has_value()) << text;
    EXPECT_EQ(ScanTarget::string(0xC0A8010Au), "192.168.1.10");
    EXPECT_EQ(ScanTarget::string(0), "0.0.0.0");
}

TEST(ScanTarget, PortTexts)
{
    const std::pair<const char*, QList<uint16_t>> cases[] = {
        {"22,80,8000-8003", {22, 80, 8000, 8001, 8002, 8003}},
        {"443,22,80", {443, 22, 80}}, // the order of the text
        {"22,22,80", {22, 80}},
        {"0", {}},
        {"0-2", {1, 2}},
        {"22- -23", {22, 23}},
        {"80-x", {80}},
        {"80-x-83", {80, 81, 82, 83}},
        {"1-65535", {}}, // checked by size below
    };
    for (const auto& [text, ports] : cases) {
        SCOPED_TRACE(text);
        const QList<uint16_t> parsed = ScanTarget::parsePorts(text);
        if (QByteArray(text) == "1-65535")
            EXPECT_EQ(parsed.size(), 65535);
        else
            EXPECT_EQ(parsed, ports);
    }
    const std::pair<const char*, const char*> refused[] = {
        {",", ","},                 // no item at all: the whole text
        {"0-65535", "0-65535"},     // 65536 entries: the whole text
        {"1-65535,1", "1-65535,1"}, // counted before repeats go
        {"22,x,80", "x"},           // the first bad item
        {"90-80", "90-80"},
        {"1-2-3", "1-2-3"},
        {"65536", "65536"},
        {"1-65535,1-65535,x", "x"}, // a bad item wins over the size
    };
    for (const auto& [text, named] : refused) {
        SCOPED_TRACE(text);
        const ScanTargetError error = refusal(text, true);
        EXPECT_EQ(error.kind(), ScanTargetError::Kind::invalid);
        EXPECT_EQ(error.part(), QString::fromUtf8(named));
        // Told as a port, never as an address.
        EXPECT_EQ(error.message(), QStringLiteral("« %1 » n'est pas un port ou une plage de ports valide : de 1 à 65535, "
                                                  "par exemple 22,80,8000-8010.")
                                       .arg(QString::fromUtf8(named)));
    }
}

TEST(ScanTarget, KnownPortNames)
{
    EXPECT_EQ(KnownPorts::name(22), "ssh");
    EXPECT_EQ(KnownPorts::name(139), "smb");
    EXPECT_EQ(KnownPorts::name(445), "smb");
    EXPECT_EQ(KnownPorts::name(27017), "mongodb");
    EXPECT_EQ(KnownPorts::name(8080), "");
    int named = 0;
    for (int port = 0; port <= 65535; ++port)
        named += KnownPorts::name(uint16_t(port)).isEmpty() ? 0 : 1;
    EXPECT_EQ(named, 34);
}

TEST(LocalNetwork, FirstRealInterfaceGivesTheDefaultNetwork)
{
    auto entry = [](const char* name, unsigned flags, std::optional<uint32_t> address, std::optional<uint32_t> mask) {
        return InterfaceAddress{QString::fromLatin1(name), flags, address, mask, std::nullopt};
    };
    const unsigned up = IFF_UP | IFF_BROADCAST;
    const auto lan = entry("eth0", up, 0xC0A80117, 0xFFFFFF00); // 192.168.1.23/24
    struct Case {
        const char* why;
        QList<InterfaceAddress> interfaces;
        std::optional<QString> subnet;
    } cases[] = {
        {"plain", {lan}, QString("192.168.1.0/24")},
        {"loopback skipped", {entry("lo", IFF_UP | IFF_LOOPBACK, 0x7F000001, 0xFF000000), lan}, QString("192.168.1.0/24")},
        {"down skipped", {entry("eth1", IFF_BROADCAST, 0x0A000001, 0xFFFFFF00), lan}, QString("192.168.1.0/24")},
        {"no mask skipped", {entry("eth1", up, 0x0A000001, std::nullopt), lan}, QString("192.168.1.0/24")},
        {"IPv6 entry skipped", {entry("eth0", up, std::nullopt, std::nullopt), lan}, QString("192.168.1.0/24")},
        {"link-local only", {entry("eth0", up, 0xA9FE0A0B, 0xFFFF0000)}, std::nullopt},
        {"169 outside 169.254 is a real network", {entry("eth0", up, 0xA9010203, 0xFFFFFF00)}, QString("169.1.2.0/24")},
        {"container and tunnel interfaces skipped",
         {entry("docker0", up, 0xAC110001, 0xFFFF0000), entry("veth12ab", up, 0xAC110002, 0xFFFF0000),
          entry("br-5f2a", up, 0xAC120001, 0xFFFF0000), entry("virbr0", up, 0xC0A87A01, 0xFFFFFF00),
          entry("tun0", up, 0x0A080001, 0xFFFFFF00), entry("wg0", up, 0x0A090001, 0xFFFFFF00), lan},
         QString("192.168.1.0/24")},
        {"a /16 is proposed as it is", {entry("wlp2s0", up, 0x0A140305, 0xFFFF0000)}, QString("10.20.0.0/16")},
        {"nothing", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(LocalNetwork::subnet(c.interfaces), c.subnet);
    }
    // The proposed /16 is then refused by the scan as too many addresses.
    EXPECT_EQ(refusal("10.20.0.0/16").kind(), ScanTargetError::Kind::tooMany);
}
