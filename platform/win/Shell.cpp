/*
 * Starts a detached opener process with one path argument; an unset or empty LEAFMINT_OPEN selects
 * xdg-open, and a path such as "-a.pdf" is passed as "./-a.pdf".
 */
#include "platform/win/Shell.h"

#include <cstdlib>

#include <QProcess>
#include <QString>
#include <QStringList>

bool ShellOpen(const std::string& path)
{
    const char* replacement = std::getenv("LEAFMINT_OPEN");
    const QString program = replacement && *replacement ? QString::fromUtf8(replacement)
                                                        : QStringLiteral("xdg-open");
    // A name beginning with '-' would read as an option.
    const std::string argument = !path.empty() && path[0] == '-' ? "./" + path : path;
    return QProcess::startDetached(program, QStringList{QString::fromStdString(argument)});
}
