// A Secret Service whose one collection is locked and whose unlock prompt nobody answers, as when
// the desktop's keyring dialog waits for a user who is away. It holds one item, the vault's, and
// never gives its secret. Usage: SecretServiceStub <bus address> <log file> [silent]. Every method
// asked is appended to the log as "<member> <path>" on a line of its own; "ready" is printed once
// the service's name is taken. A silent service, as a keyring daemon that hangs, answers nothing
// until a file named as the log plus ".answer" appears; then it answers what waits, and all after.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFile>
#include <QTimer>
#include <cstdio>
#include <utility>

namespace {

const QString root = QStringLiteral("/org/freedesktop/secrets");
const QString collection = root + QStringLiteral("/collection/login");
const QString item = collection + QStringLiteral("/1");
const QString session = root + QStringLiteral("/session/1");
const QString prompt = root + QStringLiteral("/prompt/1");

using Attributes = QMap<QString, QString>;

class LockedService final : public QDBusVirtualObject {
public:
    LockedService(const QString& log, bool silent) : log_(log), silent_(silent)
    {
        log_.open(QIODevice::Append | QIODevice::Unbuffered);
    }

    // Once the answer file is there: what was held is answered, in order.
    void answerIfAsked(const QString& answerFile, const QDBusConnection& connection)
    {
        if (!silent_ || !QFile::exists(answerFile))
            return;
        silent_ = false;
        for (const QDBusMessage& message : std::exchange(held_, {}))
            respond(message, connection);
    }

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        log_.write((message.member() + QLatin1Char(' ') + message.path() + QLatin1Char('\n')).toUtf8());
        if (silent_) {
            held_.append(message);
            return true;
        }
        return respond(message, connection);
    }

private:
    bool respond(const QDBusMessage& message, const QDBusConnection& connection)
    {
        const QString member = message.member();
        const QString path = message.path();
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
    bool silent_;
    QList<QDBusMessage> held_;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3 && !(argc == 4 && QByteArray(argv[3]) == "silent")) {
        std::fputs("usage: SecretServiceStub <bus address> <log file>\n", stderr);
        return 2;
    }
    qDBusRegisterMetaType<Attributes>();
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromLocal8Bit(argv[1]), QStringLiteral("stub"));
    if (!bus.isConnected()) {
        std::fputs("no bus\n", stderr);
        return 1;
    }
    LockedService service{QString::fromLocal8Bit(argv[2]), argc == 4};
    if (!bus.registerVirtualObject(root, &service, QDBusConnection::SubPath)
        || !bus.registerService(QStringLiteral("org.freedesktop.secrets"))) {
        std::fputs("name taken\n", stderr);
        return 1;
    }
    QTimer poll;
    const QString answerFile = QString::fromLocal8Bit(argv[2]) + QStringLiteral(".answer");
    QObject::connect(&poll, &QTimer::timeout, [&] { service.answerIfAsked(answerFile, bus); });
    if (argc == 4)
        poll.start(20);
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    return app.exec();
}
