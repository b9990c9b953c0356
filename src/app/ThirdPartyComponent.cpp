/*
 * Builds the table of third-party components once, and derives from it the names of the
 * replaceable ones and the short line of versions. Each version comes from one of three places: a
 * call into the library, a macro of its header or the build, or a literal in the row. The small
 * functions at the top do the library calls, and all() runs them while it fills the table on its
 * first use. replaceable() and versionsLine() then read that same table, so a row edited there
 * changes them too. The dash is the agreed mark for a version that is not shown.
 */
#include "app/ThirdPartyComponent.h"

#include "crypto/SodiumLibrary.h"
#include "platform/ArchiveLibrary.h"
#include "platform/CryptoLibrary.h"
#include "sync/QRCodeLibraries.h"

#include <QCoreApplication>
#include <nlohmann/json.hpp>
#include <unicode/uversion.h>

namespace kol {

namespace {

// A null or empty version becomes the dash that title() looks for, so such a row shows its name
// alone.
QString found(const char* version)
{
    const QString text = QString::fromUtf8(version);
    return text.isEmpty() ? QStringLiteral("-") : text;
}

// OPENSSL_VERSION_STRING asks for the bare number, such as "3.0.19". The default version text also
// holds the name and a date, and title() would then show the name twice.
QString openSSLVersion()
{
    const CryptoFunctions* crypto = cryptoLibrary();
    return crypto ? QString::fromLatin1(crypto->OpenSSL_version(OPENSSL_VERSION_STRING)) : QString();
}

QString sodiumVersion()
{
    const SodiumFunctions* sodium = sodiumLibrary();
    return sodium ? QString::fromLatin1(sodium->sodium_version_string()) : QString();
}

// The null test must come before the call, since the version function is reached through the
// returned table.
QString archiveVersion()
{
    const ArchiveFunctions* archive = archiveLibrary();
    if (!archive)
        return {};
    // "libarchive 3.6.2": the number is the last word.
    return QString::fromUtf8(archive->archive_version_string()).section(QLatin1Char(' '), -1);
}

// ICU gives its version as four small numbers, and u_versionToString joins them with dots,
// dropping zeros at the end: 72, 1, 0, 0 becomes "72.1". The buffer has the size ICU defines as
// enough for this text.
QString icuVersion()
{
    UVersionInfo info;
    u_getVersion(info);
    char text[U_MAX_VERSION_STRING_LENGTH] = {};
    u_versionToString(info, text);
    return QString::fromLatin1(text);
}

QString qrencodeVersion()
{
    const QREncodeFunctions* qr = qrencodeLibrary();
    return qr ? QString::fromLatin1(qr->QRcode_APIVersionString()) : QString();
}

QString zbarVersion()
{
    const ZBarFunctions* zbar = zbarLibrary();
    if (!zbar)
        return {};
    // The library writes its version through three pointers, and the parts are joined here: 0, 23
    // and 90 give "0.23.90".
    unsigned major = 0, minor = 0, patch = 0;
    zbar->zbar_version(&major, &minor, &patch);
    return QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(patch);
}

// Translations are found by this context together with the exact French source text. Changing
// either one loses the existing translation until the catalogues are updated.
QString tr(const char* text) { return QCoreApplication::translate("ThirdPartyComponent", text); }

} // namespace

// The comparison is with the dash alone: "Qt" with "6.4.2" gives "Qt 6.4.2", while a row whose
// version is "-" gives just its name.
QString ThirdPartyComponent::title() const
{
    return version == QLatin1String("-") ? name : name + QLatin1Char(' ') + version;
}

// The list is built on the first call and shared by reference afterwards. Its versions and
// translated texts are fixed at that moment, so a translator installed later does not change them;
// the first call has to come after the language is set.
const QList<ThirdPartyComponent>& ThirdPartyComponent::all()
{
    static const QList<ThirdPartyComponent> rows = [] {
        // This library is made of headers only, so there is nothing to ask at run time: the macros
        // give the version that was compiled in.
        const QString json = QStringLiteral("%1.%2.%3")
                                 .arg(NLOHMANN_JSON_VERSION_MAJOR)
                                 .arg(NLOHMANN_JSON_VERSION_MINOR)
                                 .arg(NLOHMANN_JSON_VERSION_PATCH);
        // The values follow the order of the struct's members: name, version, role, licence, file,
        // url, authors. All seven are strings, so two swapped values still compile and only show
        // up as wrong text. The file value must be unique, because versionsLine() finds rows by
        // it, and it must match the base name of the licence text.
        return QList<ThirdPartyComponent>{
            {QStringLiteral("libvterm"), found(KOL_VTERM_VERSION), tr("Émulateur de terminal"), QStringLiteral("MIT"),
             QStringLiteral("libvterm"), QStringLiteral("https://www.leonerd.org.uk/code/libvterm/"),
             QStringLiteral("Paul Evans")},
            {QStringLiteral("Qt"), QString::fromLatin1(qVersion()), tr("Fenêtres, réseau, D-Bus et texte"),
             QStringLiteral("LGPL 3.0"), QStringLiteral("qt6"), QStringLiteral("https://www.qt.io/"),
             QStringLiteral("The Qt Company Ltd.")},
            {QStringLiteral("QtKeychain"), found(KOL_QTKEYCHAIN_VERSION), tr("Accès au Service Secret (coffre des mots de passe)"),
             tr("BSD 2 clauses"), QStringLiteral("qtkeychain"), QStringLiteral("https://github.com/frankosterfeld/qtkeychain"),
             QStringLiteral("Frank Osterfeld, François Revol, Mathias Hasselmann")},
            {QStringLiteral("libsodium"), sodiumVersion(),
             tr("Chiffrement de la synchronisation, tirage des mots de passe générés"), QStringLiteral("ISC"),
             QStringLiteral("libsodium"), QStringLiteral("https://github.com/jedisct1/libsodium"), QStringLiteral("Frank Denis")},
            {QStringLiteral("OpenSSL"), openSSLVersion(),
             tr("Dérivation de clés (HKDF) et signature des requêtes S3"), QStringLiteral("Apache 2.0"), QStringLiteral("openssl"),
             QStringLiteral("https://www.openssl.org/"), QStringLiteral("The OpenSSL Project Authors")},
            {QStringLiteral("libarchive"), archiveVersion(), tr("Lecture des archives zip (import de fichiers RDP), vérification et décompression des mises à jour"),
             tr("BSD 2 clauses"), QStringLiteral("libarchive"), QStringLiteral("https://www.libarchive.org/"),
             QStringLiteral("Tim Kientzle")},
            {QStringLiteral("libqrencode"), qrencodeVersion(),
             tr("QR code de la clé de synchronisation"), tr("LGPL 2.1 ou ultérieure"), QStringLiteral("libqrencode"),
             QStringLiteral("https://fukuchi.org/works/qrencode/"), QStringLiteral("Kentaro Fukuchi")},
            {QStringLiteral("ZBar"), zbarVersion(), tr("Lecture du QR code d'une clé de synchronisation dans une image"),
             tr("LGPL 2.1 ou ultérieure"), QStringLiteral("zbar"), QStringLiteral("https://github.com/mchehab/zbar"),
             QStringLiteral("Jeff Brown, Timothy B. Terriberry")},
            {QStringLiteral("ICU"), icuVersion(), tr("Encodages et expressions régulières de l'éditeur"),
             tr("Unicode (type MIT)"), QStringLiteral("icu"), QStringLiteral("https://icu.unicode.org/"),
             QStringLiteral("Unicode, Inc.")},
            {QStringLiteral("nlohmann-json"), json, tr("Lecture et écriture des fichiers JSON"), QStringLiteral("MIT"),
             QStringLiteral("nlohmann-json"), QStringLiteral("https://github.com/nlohmann/json"),
             QStringLiteral("Niels Lohmann")},
            {QStringLiteral("Linux-PAM"), found(KOL_PAM_VERSION), tr("Vérification du mot de passe de session"),
             tr("BSD 3 clauses ou GPL"), QStringLiteral("linux-pam"), QStringLiteral("https://github.com/linux-pam/linux-pam"),
             QStringLiteral("Andrew G. Morgan, Red Hat, Inc.")},
            {QStringLiteral("libxkbcommon"), found(KOL_XKB_VERSION), tr("Disposition du clavier pour les raccourcis"),
             QStringLiteral("MIT"), QStringLiteral("libxkbcommon"), QStringLiteral("https://xkbcommon.org/"),
             QStringLiteral("The Open Group, Dan Nicholson")},
            {tr("Breeze (icônes)"), QStringLiteral("-"), tr("Icônes de l'interface"), tr("LGPL 3.0 ou ultérieure"),
             QStringLiteral("breeze-icons"), QStringLiteral("https://invent.kde.org/frameworks/breeze-icons"),
             QStringLiteral("Uri Herrera")},
            {tr("DejaVu (polices)"), QStringLiteral("-"), tr("Police à chasse fixe du terminal"), tr("Bitstream Vera"),
             QStringLiteral("dejavu-fonts"), QStringLiteral("https://dejavu-fonts.github.io/"),
             QStringLiteral("Bitstream, Inc., Stepan Roh")},
            {QStringLiteral("font-logos"), QStringLiteral("1.4.0"), tr("Logos des distributions dans la barre de surveillance"),
             QStringLiteral("Unlicense"), QStringLiteral("font-logos"), QStringLiteral("https://github.com/Lukas-W/font-logos"),
             QStringLiteral("Lukas-W")},
        };
    }();
    return rows;
}

// The test is on the start of the licence text, so "LGPL 2.1 ou ultérieure" counts and "BSD 3
// clauses ou GPL" does not. Some licences pass through tr(), so their translations must also begin
// with "LGPL" or the component drops out of this list. Names keep the order of all().
QStringList ThirdPartyComponent::replaceable()
{
    QStringList names;
    for (const ThirdPartyComponent& component : all())
        if (component.license.startsWith(QLatin1String("LGPL")))
            names << component.name;
    return names;
}

QString ThirdPartyComponent::versionsLine()
{
    // Rows are picked by their file value, which is not translated, so the choice holds in any
    // language.
    static const QStringList shown = {QStringLiteral("qt6"), QStringLiteral("libvterm"), QStringLiteral("openssl"),
                                      QStringLiteral("libsodium")};
    QStringList parts;
    // The outer loop runs over the wanted keys, so the line follows their order and starts with Qt
    // although libvterm comes first in all(). A key without a row adds nothing, not even a
    // separator.
    for (const QString& file : shown)
        for (const ThirdPartyComponent& component : all())
            if (component.file == file)
                parts << component.title();
    return parts.join(QStringLiteral(" · "));
}

} // namespace kol
