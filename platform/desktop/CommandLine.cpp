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
    for (const TCommandLineOption& option : syntax.Options)
        parser->addOption(QCommandLineOption(text(option.Name), text(option.Description),
                                             text(option.ValueName)));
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

void printUsageError(const TCommandLineSyntax& syntax, const QCommandLineParser& parser,
                     const std::string& error)
{
    std::fprintf(stderr, "%s: %s\n%s", syntax.ProgramName.c_str(), error.c_str(),
                 helpText(syntax, parser).c_str());
    std::fflush(stderr);
}

QStringList toStringList(const std::vector<std::string>& arguments)
{
    QStringList list;
    for (const std::string& argument : arguments)
        list.append(
            QString::fromLocal8Bit(argument.data(), static_cast<qsizetype>(argument.size())));
    return list;
}

const QString kEndOfOptions = QStringLiteral("--");

// Qt's own options, as its application object takes them (those of the X11 platform too, which
// take their value on every platform): written with one dash or two, a value in the next word,
// or after "=" for the few that Qt reads so.
struct QtOption {
    const char* name;
    bool value;
    bool valueAfterEquals;
};

constexpr QtOption kQtOptions[] = {
    {"platform", true, false},
    {"platformpluginpath", true, false},
    {"platformtheme", true, false},
    {"plugin", true, false},
    {"qwindowgeometry", true, false},
    {"qwindowicon", true, false},
    {"qwindowtitle", true, false},
    {"session", true, false},
    {"style", true, true},
    {"stylesheet", true, true},
    {"qmljsdebugger", true, true},
    {"display", true, false},
    {"geometry", true, false},
    {"title", true, false},
    {"icon", true, false},
    {"name", true, false},
    {"visual", true, false},
    {"reverse", false, false},
    {"widgetcount", false, false},
    {"testability", false, false},
    {"nograb", false, false},
    {"dograb", false, false},
};

// Walks words, the program's name first, as Qt does up to the first "--": calls found with each
// of Qt's options and its value (empty for none), and returns the other words, all of them from
// "--" on.
template <class Found> QStringList withoutQtOptions(const QStringList& words, Found found)
{
    QStringList rest;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString& word = words.at(i);
        if (i > 0 && word == kEndOfOptions) {
            rest.append(words.mid(i));
            break;
        }
        QStringView name(word);
        if (i == 0 || !name.startsWith(u'-')) {
            rest.append(word);
            continue;
        }
        name = name.mid(name.startsWith(kEndOfOptions) ? 2 : 1);
        const QtOption* option = nullptr;
        QString value;
        for (const QtOption& candidate : kQtOptions) {
            const QLatin1StringView candidateName(candidate.name);
            if (name == candidateName) {
                option = &candidate;
                // Qt takes the next word whatever it is, but never past "--".
                if (candidate.value && i + 1 < words.size() && words.at(i + 1) != kEndOfOptions)
                    value = words.at(++i);
            } else if (candidate.valueAfterEquals && name.startsWith(candidateName)
                       && name.mid(candidateName.size()).startsWith(u'=')) {
                option = &candidate;
                value = name.mid(candidateName.size() + 1).toString();
            }
            if (option)
                break;
        }
        if (option)
            found(*option, value);
        else
            rest.append(word);
    }
    return rest;
}

void ignoreQtOption(const QtOption&, const QString&) {}

QStringList wordsOf(int argc, const char* const* argv)
{
    return toStringList(std::vector<std::string>(argv, argv + argc));
}

// Prints the answer to --help or --version when words ask for one; returns the exit code then.
std::optional<int> answerHelpOrVersion(const TCommandLineSyntax& syntax, const QStringList& words)
{
    const auto parser = parserFor(syntax);
    // Only the answers are looked for here; errors are for ReadCommandLine.
    static_cast<void>(parser->parse(words));
    if (parser->isSet(kHelpNames.constFirst())) {
        std::fputs(helpText(syntax, *parser).c_str(), stdout);
    } else if (parser->isSet(kVersionNames.constFirst())) {
        std::printf("%s %s\n", syntax.ProgramName.c_str(), syntax.Version.c_str());
    } else {
        return std::nullopt;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace

bool TCommandLine::IsSet(std::string_view name) const
{
    return std::find(Switches.begin(), Switches.end(), name) != Switches.end();
}

std::optional<std::string> TCommandLine::Value(std::string_view name) const
{
    const auto found = std::find_if(Values.begin(), Values.end(),
                                    [&](const auto& value) { return value.first == name; });
    return found == Values.end() ? std::nullopt : std::optional(found->second);
}

int ReportUsageError(const TCommandLineSyntax& syntax, const std::string& message)
{
    printUsageError(syntax, *parserFor(syntax), message);
    return kUsageErrorExitCode;
}

namespace {

// ReadCommandLine for words in Qt's strings with Qt's own options taken out.
std::optional<TCommandLine> readWords(const TCommandLineSyntax& syntax, const QStringList& words)
{
    const auto parser = parserFor(syntax);
    const qsizetype allowed = syntax.ArgumentName.empty() ? 0 : 1;
    QString error;
    if (!parser->parse(words))
        error = parser->errorText();
    else if (parser->positionalArguments().size() > allowed)
        error = QStringLiteral("Unexpected argument '%1'.")
                    .arg(parser->positionalArguments().at(allowed));
    if (!error.isEmpty()) {
        printUsageError(syntax, *parser, error.toStdString());
        return std::nullopt;
    }
    TCommandLine commandLine;
    for (const TCommandLineSwitch& option : syntax.Switches) {
        if (parser->isSet(text(option.Name)))
            commandLine.Switches.push_back(option.Name);
    }
    for (const TCommandLineOption& option : syntax.Options) {
        if (parser->isSet(text(option.Name)))
            commandLine.Values.emplace_back(option.Name,
                                            parser->value(text(option.Name)).toStdString());
    }
    if (!parser->positionalArguments().isEmpty())
        commandLine.Argument = parser->positionalArguments().constFirst().toStdString();
    return commandLine;
}

} // namespace

std::optional<TCommandLine> ReadCommandLine(const TCommandLineSyntax& syntax,
                                            const std::vector<std::string>& arguments)
{
    return readWords(syntax, withoutQtOptions(toStringList(arguments), ignoreQtOption));
}

TProgramStart ReadProgramCommandLine(const TCommandLineSyntax& syntax, int argc,
                                     const char* const* argv)
{
    TProgramStart start;
    const QStringList words = wordsOf(argc, argv);
    const qsizetype end = words.indexOf(kEndOfOptions, 1);
    start.QtArgumentCount = end < 0 ? argc : static_cast<int>(end);
    const QStringList programWords = withoutQtOptions(words, ignoreQtOption);
    if ((start.ExitCode = answerHelpOrVersion(syntax, programWords)))
        return start;
    std::optional<TCommandLine> commandLine = readWords(syntax, programWords);
    if (!commandLine)
        start.ExitCode = kUsageErrorExitCode;
    else
        start.CommandLine = *std::move(commandLine);
    return start;
}

std::optional<std::string> QtOptionValue(int argc, const char* const* argv, std::string_view name)
{
    std::optional<std::string> given;
    static_cast<void>(
        withoutQtOptions(wordsOf(argc, argv), [&](const QtOption& option, const QString& value) {
            if (option.name == name)
                given = value.toLocal8Bit().toStdString();
        }));
    return given;
}
