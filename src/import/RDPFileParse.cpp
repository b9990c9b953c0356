// Reading one .rdp file into a session.
#include "import/ImportText.h"
#include "import/RDPFileImporter.h"

#include <QCoreApplication>
#include <QTextBoundaryFinder>

namespace kol::RDPFileImporter {


namespace {

// Turns the bytes of one .rdp file into a session in stages: decodeText picks a decoding, settings
// splits the text into a key table, and parse reads that table through Reader and fills the
// session field by field. Missing keys matter as much as present ones, because Reader reports
// absence separately from zero and parse then often leaves the session's own default alone. Only
// an empty host makes parse give up; other oddities, such as a bad port, add a warning and the
// session is still returned. The address is settled first, since the port warning quotes the port
// finally chosen.
QString tr(const char* text) { return QCoreApplication::translate("RDPFileImporter", text); }

// Accepts ASCII digits only, so signs, spaces and other scripts' digits fail. The limit of five
// characters keeps toInt far from overflow: "00080" passes as 80, while "0" and "65536" fail the
// range test.
bool isValidPortText(const QString& text)
{
    if (text.isEmpty() || text.size() > 5)
        return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    const int value = text.toInt();
    return value >= 1 && value <= 65535;
}

// The text as it may be quoted in a remark: without control characters, at most 40 characters.
QString quotable(const QString& text)
{
    const QString clean = ImportText::withoutControlCharacters(text);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, clean);
    int count = 0;
    while (finder.toNextBoundary() >= 0) {
        // Counting grapheme boundaries rather than QChars keeps the cut from splitting a surrogate
        // pair or a combining sequence. Text of exactly 40 graphemes comes back without an
        // ellipsis, because the cut then falls at its end.
        if (++count == 40) {
            const qsizetype cut = finder.position();
            if (cut < clean.size())
                return clean.left(cut) + QStringLiteral("…");
            break;
        }
    }
    return clean;
}

class Reader {
public:
    explicit Reader(const QHash<QString, QString>& table) : table_(table) {}
    bool has(const QString& key) const { return table_.contains(key); }
    QString text(const QString& key) const { return Text::trimmedSpacesAndTabs(table_.value(key)); }
    std::optional<qint64> number(const QString& key) const
    {
        if (!has(key))
            return std::nullopt;
        return ImportText::integer(table_.value(key));
    }
    // Three outcomes: none when number() gives nothing, false for 0, true for any other integer.
    // isOn and isOff are therefore both false for a missing key, so !isOn does not mean isOff.
    std::optional<bool> flag(const QString& key) const
    {
        const auto n = number(key);
        if (!n)
            return std::nullopt;
        return *n != 0;
    }
    bool isOn(const QString& key) const { return flag(key) == true; }
    bool isOff(const QString& key) const { return flag(key) == false; }

private:
    // A reference, not a copy: the table must outlive the Reader, as the local one in parse does.
    const QHash<QString, QString>& table_;
};

} // namespace

QString decodeText(const QByteArray& bytes)
{
    auto at = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    std::optional<QString> text;
    if (bytes.size() >= 2 && at(0) == 0xFF && at(1) == 0xFE)
        text = ImportText::utf16(bytes.mid(2), true);
    else if (bytes.size() >= 2 && at(0) == 0xFE && at(1) == 0xFF)
        text = ImportText::utf16(bytes.mid(2), false);
    else if (bytes.size() >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF)
        text = ImportText::lossyUtf8(bytes.mid(3));
    else if (bytes.size() >= 4 && at(1) == 0 && at(3) == 0)
        text = ImportText::utf16(bytes, true);
    else if (auto utf8 = ImportText::strictUtf8(bytes))
        text = std::move(utf8);
    else
        text = ImportText::windows1252(bytes);
    return text.value_or(QString());
}

QHash<QString, QString> settings(const QString& text)
{
    QHash<QString, QString> table;
    for (const QString& raw : ImportText::lines(text)) {
        const QString line = Text::trimmedSpacesAndTabs(raw);
        const qsizetype first = line.indexOf(QLatin1Char(':'));
        if (first < 0)
            continue;
        // Only the first two colons separate, so a value keeps its own: "full address:s:pc:3390"
        // yields "pc:3390".
        const qsizetype second = line.indexOf(QLatin1Char(':'), first + 1);
        if (second < 0)
            continue;
        const QString type = line.mid(first + 1, second - first - 1);
        if (type != QLatin1String("s") && type != QLatin1String("i") && type != QLatin1String("b"))
            continue;
        table.insert(Text::trimmedSpacesAndTabs(line.left(first)).toLower(), line.mid(second + 1));
    }
    return table;
}

AddressSplit splitAddressChecked(const QString& address)
{
    const QString text = Text::trimmedSpacesAndTabs(address);
    AddressSplit split;
    const qsizetype close = text.indexOf(QLatin1Char(']'));
    // Brackets set an IPv6 host apart from its port: "[::1]:3390" gives host "::1" and port 3390.
    // Text after the bracket that does not start with a colon is ignored.
    if (text.startsWith(QLatin1Char('[')) && close >= 0) {
        split.host = text.mid(1, close - 1);
        const QString after = text.mid(close + 1);
        if (after.startsWith(QLatin1Char(':'))) {
            const QString portText = after.mid(1);
            if (isValidPortText(portText))
                split.port = portText.toInt();
            else
                split.invalidPort = portText;
        }
        return split;
    }
    // No colon means a plain name; two or more mean an unbracketed IPv6 address such as "fe80::1",
    // whose last group must not be taken for a port.
    if (text.count(QLatin1Char(':')) != 1) {
        split.host = text;
        return split;
    }
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    const QString portText = text.mid(colon + 1);
    if (isValidPortText(portText)) {
        split.host = text.left(colon);
        split.port = portText.toInt();
    } else if (colon != 0) {
        split.host = text.left(colon);
        split.invalidPort = portText;
    } else {
        split.host = text;
    }
    return split;
}

std::optional<Session> parse(const QByteArray& bytes, const QString& name, const QString& folder, QStringList& warnings)
{
    const QHash<QString, QString> table = settings(decodeText(bytes));
    const Reader r(table);

    Session s;
    s.type = SessionType::rdp;
    s.name = name;
    s.folder = folder;
    s.port = 3389;

    const AddressSplit address = splitAddressChecked(r.text(QStringLiteral("full address")));
    if (address.host.isEmpty())
        return std::nullopt;
    s.host = address.host;
    // A valid port in the address wins over "server port", and 3389 stays when neither is usable.
    // With "pc:99999" and a server port of 3390, the session gets 3390 and the warning names that
    // port.
    if (address.port) {
        s.port = *address.port;
    } else if (const auto port = r.number(QStringLiteral("server port")); port && *port >= 1 && *port <= 65535) {
        s.port = *port;
    }
    if (address.invalidPort)
        warnings << tr("%1 : port « %2 » invalide dans l'adresse, le port %3 est utilisé.")
                        .arg(name, quotable(*address.invalidPort), QString::number(s.port));

    const QString user = r.text(QStringLiteral("username"));
    const qsizetype backslash = user.indexOf(QLatin1Char('\\'));
    s.username = backslash >= 0 ? user.mid(backslash + 1) : user;
    s.rdp.domain = r.text(QStringLiteral("domain"));
    // An explicit domain key wins; otherwise "CORP\bob" supplies CORP here and bob as the user
    // name.
    if (s.rdp.domain.isEmpty() && backslash >= 0)
        s.rdp.domain = user.left(backslash);

    const auto width = r.number(QStringLiteral("desktopwidth"));
    const auto height = r.number(QStringLiteral("desktopheight"));
    if (width && height) {
        const auto dynamic = r.flag(QStringLiteral("dynamic resolution"));
        // The fixed size is dropped when dynamic resolution is on. With smart sizing on, it is
        // kept only if dynamic resolution is explicitly 0; a missing key is not enough.
        bool take = true;
        if (dynamic == true)
            take = false;
        else if (r.isOn(QStringLiteral("smart sizing")))
            take = dynamic == false;
        if (take) {
            const RDPResolution size{QString::number(*width) + QLatin1Char('x') + QString::number(*height)};
            // A size outside the supported list leaves the session's default resolution in place.
            if (RDPResolution::allCases().contains(size))
                s.rdp.resolution = size;
        }
    }
    s.rdp.fullScreen = r.number(QStringLiteral("screen mode id")) == 2;
    s.rdp.multiMonitor = r.isOn(QStringLiteral("use multimon"));
    if (const auto clipboard = r.flag(QStringLiteral("redirectclipboard")))
        s.rdp.redirectClipboard = *clipboard;
    s.rdp.redirectDrives = r.isOn(QStringLiteral("redirectdrives")) || !r.text(QStringLiteral("drivestoredirect")).isEmpty();
    s.rdp.redirectPrinters = r.isOn(QStringLiteral("redirectprinters"));
    s.rdp.redirectSmartCards = r.isOn(QStringLiteral("redirectsmartcards"));
    const auto audio = r.number(QStringLiteral("audiomode"));
    // A missing key and any value other than 1 or 2 both give local.
    s.rdp.audio = audio == 1 ? RDPAudio::remote : audio == 2 ? RDPAudio::none : RDPAudio::local;
    s.rdp.adminConsole = r.isOn(QStringLiteral("administrative session"));
    if (r.isOff(QStringLiteral("enablecredsspsupport")))
        s.rdp.useNLA = false;
    if (r.isOff(QStringLiteral("autoreconnection enabled")))
        s.rdp.autoReconnect = false;
    s.rdp.entraID = r.isOn(QStringLiteral("enablerdsaadauth"));

    const QString gateway = r.text(QStringLiteral("gatewayhostname"));
    const auto usage = r.number(QStringLiteral("gatewayusagemethod"));
    // An absent usage method also differs from 0, so a gateway name alone is enough to enable the
    // gateway.
    if (!gateway.isEmpty() && usage != 0) {
        s.rdp.gateway = gateway;
        if (usage == 4)
            s.rdp.gatewayMode = RDPGatewayMode::exceptLocal;
        const QString gatewayUser = r.text(QStringLiteral("gatewayusername"));
        if (!gatewayUser.isEmpty()) {
            const qsizetype slash = gatewayUser.indexOf(QLatin1Char('\\'));
            if (slash >= 0) {
                s.rdp.gatewayDomain = gatewayUser.left(slash);
                s.rdp.gatewayUser = gatewayUser.mid(slash + 1);
            } else {
                s.rdp.gatewayUser = gatewayUser;
            }
            s.rdp.gatewaySeparateCredentials = true;
        }
    }
    s.rdp.startProgram = r.text(QStringLiteral("alternate shell"));
    // The working directory is read only along with a start program; alone it is dropped.
    if (!s.rdp.startProgram.isEmpty())
        s.rdp.startDirectory = r.text(QStringLiteral("shell working directory"));
    s.rdp.loadBalanceInfo = r.text(QStringLiteral("loadbalanceinfo"));
    s.rdp.hyperVMachineID = r.text(QStringLiteral("pcb"));

    if (r.isOn(QStringLiteral("remoteapplicationmode")))
        warnings << name + tr(" : application distante (RemoteApp) non prise en charge, le bureau complet s'ouvrira.");
    // The saved password stays bound to the Windows account: its value is never read.
    if (r.has(QStringLiteral("password 51")))
        warnings << name + tr(" : le mot de passe enregistré n'est pas repris (il reste lié au compte Windows).");
    return s;
}

} // namespace kol::RDPFileImporter
