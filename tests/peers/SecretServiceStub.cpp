// A Secret Service whose one collection is locked and whose unlock prompt nobody answers, as when
// the desktop's keyring dialog waits for a user who is away. It holds one item, the vault's, and
// never gives its secret. Usage: SecretServiceStub <bus address> <log file>. Every method asked
// is appended to the log as "<member> <path>" on a line of its own; "ready" is printed once the
// service's name is taken.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFile>
#include <cstdio>

namespace {

const QString root = QStringLiteral("/org/freedesktop/secrets");
const QString collection = root + QStringLiteral("/collection/login");
const QString item = collection + QStringLiteral("/1");
const QString session = root + QStringLiteral("/session/1");
const QString prompt = root + QStringLiteral("/prompt/1");

using Attributes = QMap<QString, QString>;

class LockedService final : public QDBusVirtualObject {
public:
    explicit LockedService(const QString& log) : log_(log) { log_.open(QIODevice::Append | QIODevice::Unbuffered); }

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        const QString member = message.member();
        const QString path = message.path();
        log_.write((member + QLatin1Char(' ') + path + QLatin1Char('\n')).toUtf8());
        const QList<QVariant> in = message.arguments();
        auto reply = [&](const QList<QVariant>& out) { return connection.send(message.createReply(out)); };
        auto refuse = [&](const char* name, const char* text) {
            return connection.send(message.createErrorReply(QLatin1String(name), QLatin1String(text)));
        };

        if (member == QLatin1String("GetAll"))
            return reply({properties(path)});
        if (member == QLatin1String("Get") && in.size() == 2)
            return reply({QVariant::fromValue(QDBusVariant(properties(path).value(in[1].toString())))});
        if (member == QLatin1String("Introspect"))
            return reply({QStringLiteral("<node/>")});
        if (member == QLatin1String("OpenSession")) {
            // Only the plain algorithm: libsecret falls back to it.
            if (in.value(0).toString() != QLatin1String("plain"))
                return refuse("org.freedesktop.DBus.Error.NotSupported", "only plain");
            return reply({QVariant::fromValue(QDBusVariant(QString())), QVariant::fromValue(QDBusObjectPath(session))});
        }
        if (member == QLatin1String("SearchItems"))
            return reply({QVariant::fromValue(QList<QDBusObjectPath>{}),
                          QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(item)})});
        if (member == QLatin1String("Unlock"))
            return reply({QVariant::fromValue(QList<QDBusObjectPath>{}), QVariant::fromValue(QDBusObjectPath(prompt))});
        if (member == QLatin1String("Prompt") || member == QLatin1String("Dismiss"))
            return reply({}); // and no Completed signal, ever
        if (member == QLatin1String("GetSecrets") || member == QLatin1String("GetSecret"))
            return refuse("org.freedesktop.Secret.Error.IsLocked", "locked");
        if (member == QLatin1String("Close"))
            return reply({});
        return refuse("org.freedesktop.DBus.Error.UnknownMethod", "not in this stub");
    }

private:
    static QVariantMap properties(const QString& path)
    {
        if (path == root)
            return {{QStringLiteral("Collections"), QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(collection)})}};
        if (path == collection)
            return {{QStringLiteral("Items"), QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(item)})},
                    {QStringLiteral("Label"), QStringLiteral("Connexion")},
                    {QStringLiteral("Locked"), true},
                    {QStringLiteral("Created"), QVariant::fromValue(quint64(1))},
                    {QStringLiteral("Modified"), QVariant::fromValue(quint64(1))}};
        if (path == item)
            return {{QStringLiteral("Attributes"),
                     QVariant::fromValue(Attributes{{QStringLiteral("xdg:schema"), QStringLiteral("org.qt.keychain")},
                                                    {QStringLiteral("user"), QStringLiteral("coffre")},
                                                    {QStringLiteral("server"), QStringLiteral("Kolvenmark — coffre")},
                                                    {QStringLiteral("type"), QStringLiteral("plaintext")}})},
                    {QStringLiteral("Label"), QStringLiteral("Kolvenmark — coffre")},
                    {QStringLiteral("Locked"), true},
                    {QStringLiteral("Created"), QVariant::fromValue(quint64(1))},
                    {QStringLiteral("Modified"), QVariant::fromValue(quint64(1))}};
        return {};
    }

    QFile log_;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fputs("usage: SecretServiceStub <bus address> <log file>\n", stderr);
        return 2;
    }
    qDBusRegisterMetaType<Attributes>();
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromLocal8Bit(argv[1]), QStringLiteral("stub"));
    if (!bus.isConnected()) {
        std::fputs("no bus\n", stderr);
        return 1;
    }
    LockedService service{QString::fromLocal8Bit(argv[2])};
    if (!bus.registerVirtualObject(root, &service, QDBusConnection::SubPath)
        || !bus.registerService(QStringLiteral("org.freedesktop.secrets"))) {
        std::fputs("name taken\n", stderr);
        return 1;
    }
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    return app.exec();
}
