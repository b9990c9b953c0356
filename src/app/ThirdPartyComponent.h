#pragma once
// The open-source components this build links or draws with, as the credits list them: what each
// does here, its licence, its authors as its Debian copyright file names them, and the base name
// of its licence text in the Licenses folder.

#include <QList>
#include <QString>
#include <QStringList>

namespace kol {

struct ThirdPartyComponent {
    QString name;
    QString version; // "-": nothing to show
    QString role;
    QString license;
    QString file;    // the text is <file>.txt in the Licenses folder; also the row's identity
    QString url;     // the project's page
    QString authors;

    // The name, then a space and the version unless it is "-".
    QString title() const;

    // Every component, libvterm first. Versions come from the libraries themselves where they tell
    // (Qt, OpenSSL, libsodium, libarchive, ICU), else from what the build found.
    static const QList<ThirdPartyComponent>& all();
    // The names of the components under the LGPL, which the user may replace with another version.
    static QStringList replaceable();
    // "Qt 6.4.2 · libvterm 0.1.4 · OpenSSL 3.0.19 · libsodium 1.0.18": the versions a problem
    // report needs.
    static QString versionsLine();
};

} // namespace kol
