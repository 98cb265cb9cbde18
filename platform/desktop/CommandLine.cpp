#include "platform/desktop/CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

const QStringList kHelpNames{QStringLiteral("h"), QStringLiteral("?"), QStringLiteral("help")};
const QStringList kVersionNames{QStringLiteral("v"), QStringLiteral("version")};

QString text(const std::string& value) { return QString::fromStdString(value); }

// The parser for syntax. Single-dash words are long options, as Qt's own are: "-reverse" must
// not read as -r -e -v ....
std::unique_ptr<QCommandLineParser> parserFor(const TCommandLineSyntax& syntax)
{
    auto parser = std::make_unique<QCommandLineParser>();
    parser->setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser->setApplicationDescription(text(syntax.Description));
    parser->addOption(QCommandLineOption(kHelpNames, QStringLiteral("Show this help and exit.")));
    parser->addOption(
        QCommandLineOption(kVersionNames, QStringLiteral("Show the version and exit.")));
    for (const TCommandLineSwitch& option : syntax.Switches)
        parser->addOption(QCommandLineOption(text(option.Name), text(option.Description)));
    if (!syntax.ArgumentName.empty())
        parser->addPositionalArgument(text(syntax.ArgumentName), text(syntax.ArgumentDescription),
                                      QLatin1Char('[') + text(syntax.ArgumentName)
                                          + QLatin1Char(']'));
    return parser;
}

// Qt's usage line names the program as it was started (or not at all before the application
// object exists); ours names it as the user knows it.
std::string helpText(const TCommandLineSyntax& syntax, const QCommandLineParser& parser)
{
    QString help = parser.helpText();
    help.remove(0, help.indexOf(QLatin1Char('\n')) + 1);
    QString usage =
        QStringLiteral("Usage: ") + text(syntax.ProgramName) + QStringLiteral(" [options]");
    if (!syntax.ArgumentName.empty())
        usage += QStringLiteral(" [") + text(syntax.ArgumentName) + QLatin1Char(']');
    return (usage + QLatin1Char('\n') + help).toStdString();
}

QStringList toStringList(const std::vector<std::string>& arguments)
{
    QStringList list;
    for (const std::string& argument : arguments)
        list.append(
            QString::fromLocal8Bit(argument.data(), static_cast<qsizetype>(argument.size())));
    return list;
}

} // namespace

bool TCommandLine::IsSet(std::string_view name) const
{
    return std::find(Switches.begin(), Switches.end(), name) != Switches.end();
}

std::optional<int> AnswerHelpOrVersion(const TCommandLineSyntax& syntax, int argc,
                                       const char* const* argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const auto parser = parserFor(syntax);
    // Qt's options are unknown here and their values look like arguments: only the answers are
    // looked for, errors are for ReadCommandLine.
    static_cast<void>(parser->parse(arguments));
    if (parser->isSet(kHelpNames.constFirst())) {
        std::fputs(helpText(syntax, *parser).c_str(), stdout);
    } else if (parser->isSet(kVersionNames.constFirst())) {
        std::printf("%s %s\n", syntax.ProgramName.c_str(), syntax.Version.c_str());
    } else {
        return std::nullopt;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

std::optional<TCommandLine> ReadCommandLine(const TCommandLineSyntax& syntax,
                                            const std::vector<std::string>& arguments)
{
    const auto parser = parserFor(syntax);
    QString error;
    if (!parser->parse(toStringList(arguments)))
        error = parser->errorText();
    else if (parser->positionalArguments().size() > (syntax.ArgumentName.empty() ? 0 : 1))
        error =
            QStringLiteral("Unexpected argument '%1'.").arg(parser->positionalArguments().at(1));
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s: %s\n%s", syntax.ProgramName.c_str(), qPrintable(error),
                     helpText(syntax, *parser).c_str());
        std::fflush(stderr);
        return std::nullopt;
    }
    TCommandLine commandLine;
    for (const TCommandLineSwitch& option : syntax.Switches) {
        if (parser->isSet(text(option.Name)))
            commandLine.Switches.push_back(option.Name);
    }
    if (!parser->positionalArguments().isEmpty())
        commandLine.Argument = parser->positionalArguments().constFirst().toStdString();
    return commandLine;
}

std::optional<TCommandLine> ReadCommandLine(const TCommandLineSyntax& syntax)
{
    std::vector<std::string> arguments;
    for (const QString& argument : QCoreApplication::arguments())
        arguments.push_back(argument.toLocal8Bit().toStdString());
    return ReadCommandLine(syntax, arguments);
}
