#pragma once
// Sessions from a Termius CSV host list (its import template, possibly written by hand or by a
// spreadsheet) or from an OpenSSH client configuration. The first meaningful line tells which.
// No password, passphrase or key held in the file is ever imported.

#include "import/SessionImportResult.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace kol::TermiusImporter {

enum class Column { group, name, host, protocolName, port, user, tags, notes, secret };

// The column a header cell names, after normalisation (lower case, letters and digits only).
std::optional<Column> columnFor(const QString& header);
// The session type of a protocol name; an empty name is ssh.
std::optional<SessionType> protocolType(const QString& protocol);

// Reads and decodes the file (UTF-8, else Windows-1252, else UTF-8 with replacements), drops one
// byte-order mark and parses it. `sshDirectory` empty: ~/.ssh. Throws FileError or Error when the
// file cannot be read.
SessionImportResult read(const QString& path, const QString& rootFolder, const QString& sshDirectory = {});

// The first line that is neither blank nor a comment begins with Host, Match or Include.
bool isSSHConfig(const QString& text);

SessionImportResult parseSSHConfig(const QString& text, const QString& rootFolder, const QString& sshDirectory = {});
// Throws Error for a row of too many cells.
SessionImportResult parseCSV(const QString& text, const QString& rootFolder);

// Rows of cells; the delimiter (",", ";" or tab) is the one the first line uses most. At most the
// header and 20,000 data rows are read (`truncated` then tells that more followed). A row of more
// than kMaxCsvCells cells is no host list: Error, with a French message.
QList<QStringList> csvRows(const QString& text, bool* truncated = nullptr);
constexpr qsizetype kMaxCsvRows = 20'001;
constexpr qsizetype kMaxCsvCells = 256;

// The words of an OpenSSH value, with quotes and backslash escapes; `words` drops empty ones.
QStringList splitWords(const QString& text);
QStringList words(const QString& text);

} // namespace kol::TermiusImporter
