// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "app/commandline.h"

#include "app/export.h"
#include "app/mergecommand.h"
#include "app/terminal.h"
#include "diary/schedule.h"
#include "platform/facility.h"
#include "platform/version.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QMap>
#include <QStringList>

#include <algorithm>

#include <cstdio>

namespace app {

namespace {

using namespace Qt::StringLiterals;

// What QGuiApplication and QApplication take from the command line for the
// window; given alone, they start the window as before (a desktop session
// restores the program with -session).
struct WindowOption {
    // The option's name as typed after a single dash, without the dash.
    const char *name;
    bool takesValue;
};
constexpr WindowOption kWindowOptions[] = {
    {"platform", true},        {"platformpluginpath", true},
    {"platformtheme", true},   {"plugin", true},
    {"qwindowgeometry", true}, {"qwindowicon", true},
    {"qwindowtitle", true},    {"session", true},
    {"display", true},         {"geometry", true},
    {"style", true},           {"stylesheet", true},
    {"qmljsdebugger", true},   {"reverse", false},
    {"widgetcount", false},    {"nograb", false},
    {"dograb", false},         {"sync", false},
};

const QMap<QString, store::merge::Choice> kChoices{{QStringLiteral("mine"), store::merge::Choice::Mine},
                                                   {QStringLiteral("theirs"), store::merge::Choice::Theirs},
                                                   {QStringLiteral("both"), store::merge::Choice::Both}};

// The help, written out whole rather than laid out by Qt, whose headings
// and own options are English. Every line fits a terminal of 80 columns,
// each Chinese character taking two; the folder's line follows it.
constexpr char16_t kHelp[] = u"用法：quillmere [选项]\n"
                             u"每天一则事务，加上一个任务列表。不带选项时打开窗口。\n"
                             u"\n"
                             u"选项：\n"
                             u"  -h, --help           显示这段说明\n"
                             u"  -v, --version        显示版本\n"
                             u"  --export <FILE>      不打开窗口，把日程导出为 Markdown 文本（UTF-8）\n"
                             u"                       写入 <FILE>，<FILE> 为 - 时写到标准输出。\n"
                             u"                       Quillmere 运行时不能导出。\n"
                             u"  --import <FILE>      不打开窗口，把 --export 导出的 <FILE>（- 为标准\n"
                             u"                       输入）合并进日程：文件里有、日程里没有的日子和\n"
                             u"                       任务补进来，两边一样的不动，两边不同的要用\n"
                             u"                       --prefer 选择。\n"
                             u"  --merge <FILE>       不打开窗口，把另一份事务文件或任务文件 <FILE>\n"
                             u"                       （备份、冲突副本、另一台电脑上的文件）按同样的\n"
                             u"                       规则合并进日程。\n"
                             u"  --prefer <mine|theirs|both>\n"
                             u"                       两边不同的日子和任务怎么办：mine 留日程里的，\n"
                             u"                       theirs 留文件里的，both 两边都留（事务用一行\n"
                             u"                       分隔线连起来，超过 512 字节的保持原样）。不给\n"
                             u"                       时有不同就什么也不改，并列出不同之处。\n"
                             u"  --dry-run            与 --import 或 --merge 一起用：只列出会改动\n"
                             u"                       什么，不改动任何文件。\n"
                             u"\n"
                             u"退出码：\n"
                             u"  0 完成（或没有要改动的）\n"
                             u"  1 被拒绝或失败，消息里说明原因\n"
                             u"  2 用法不对\n"
                             u"  255 窗口遇到无法继续的错误（“错误”框）\n"
                             u"\n";

// What a value-taking option is missing, in the help's words.
QString ValueName(const QCommandLineOption &option)
{
    // The value name set when the option was built. For example, "mine|theirs|both" becomes
    // "mine、theirs、both 之一", and a window option's "value" falls to the last case.
    const QString name = option.valueName();
    if (name == u"FILE"_s)
        return u"文件名 <FILE>"_s;
    if (name.contains(u'|'))
        return name.split(u'|').join(u"、"_s) + u" 之一"_s;
    return u"一个值"_s;
}

// Qt's parser words its errors in English; besides an unknown option, the
// two it can meet are a value missing and a value given to an option that
// takes none, told here from the arguments as the parser read them.
QString ParseError(const QCommandLineParser &parser, const QList<QCommandLineOption> &options,
                   const QStringList &arguments)
{
    // An unknown option is reported before any value problem.
    if (const QStringList unknown = parser.unknownOptionNames(); !unknown.isEmpty())
        return u"未知的选项 %1"_s.arg(unknown.join(u"、"_s));
    // Index 0 is the program's own name.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        // After "--" every argument is positional, so no option errors can follow it.
        if (argument == u"--"_s)
            break;
        // Plain words and a lone "-" (the name of standard input or output) are not options.
        if (!argument.startsWith(u'-') || argument.size() == 1)
            continue;
        // A value written as "--export=out.md" is split off at the first '='.
        const qsizetype equals = argument.indexOf(u'=');
        const QString written = equals < 0 ? argument : argument.left(equals);
        QString name = written;
        // Strips one dash or two, so "-prefer" and "--prefer" match alike, as they do under
        // ParseAsLongOptions.
        while (name.startsWith(u'-'))
            name.remove(0, 1);
        const auto option = std::find_if(options.begin(), options.end(), [&](const QCommandLineOption &o) {
            return o.names().contains(name);
        });
        // Unknown names were already caught above, so an unmatched one is skipped.
        if (option == options.end())
            continue;
        const bool takesValue = !option->valueName().isEmpty();
        // For "quillmere --export", i + 1 equals the argument count, giving "--export 后面少了文件名
        // <FILE>".
        if (takesValue && equals < 0 && i + 1 >= arguments.size())
            return u"%1 后面少了%2"_s.arg(written, ValueName(*option));
        // For example, "--dry-run=1" is refused, because --dry-run has no value name.
        if (!takesValue && equals >= 0)
            return u"%1 不带值，不能写成“%2”"_s.arg(written, argument);
        // Skips the separate value, so a value such as "-" is not read as an option.
        if (takesValue && equals < 0)
            ++i;
    }
    // The fallback when no cause is told apart above: Qt's own English text, wrapped.
    return u"看不懂这行命令（%1）"_s.arg(parser.errorText());
}

}   // namespace

std::optional<int> RunCommandLine(int argc, char **argv)
{
    // No arguments at all: the window starts without any parsing.
    if (argc <= 1)
        return std::nullopt;
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    QCommandLineParser parser;
    // Qt's window options are words after a single dash.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{u"h"_s, u"help"_s});
    const QCommandLineOption version(QStringList{u"v"_s, u"version"_s});
    const QCommandLineOption exportTo(u"export"_s, QString(), u"FILE"_s);
    const QCommandLineOption importFrom(u"import"_s, QString(), u"FILE"_s);
    const QCommandLineOption mergeFrom(u"merge"_s, QString(), u"FILE"_s);
    const QCommandLineOption prefer(u"prefer"_s, QString(), u"mine|theirs|both"_s);
    const QCommandLineOption dryRun(u"dry-run"_s);
    // Kept as a list because ParseError looks up value names in it to word its messages.
    QList<QCommandLineOption> known{help, version, exportTo, importFrom, mergeFrom, prefer, dryRun};
    for (const WindowOption &o : kWindowOptions) {
        QCommandLineOption option(QString::fromLatin1(o.name));
        if (o.takesValue)
            option.setValueName(u"value"_s);
        known.append(option);
    }
    parser.addOptions(known);

    // Any parse failure exits with 2, the usage code listed in the help.
    if (!parser.parse(arguments)) {
        Print(stderr,
              u"quillmere：%1\n用 --help 查看可用的选项。\n"_s.arg(ParseError(parser, known, arguments)));
        return 2;
    }
    // A bare word such as "quillmere notes.md" is refused, so a file name never goes unused
    // without a word.
    if (!parser.positionalArguments().isEmpty()) {
        Print(stderr,
              u"quillmere：多余的参数 %1\n用 --help 查看可用的选项。\n"_s.arg(
                  parser.positionalArguments().join(u' ')));
        return 2;
    }
    const bool wantsHelp = parser.isSet(help);
    // Counts how many of the three exclusive commands were given; each adds 0 or 1.
    const int commands = int(parser.isSet(exportTo)) + int(parser.isSet(importFrom))
        + int(parser.isSet(mergeFrom));
    const auto wrongUse = [](const QString &why) {
        Print(stderr, u"quillmere：%1\n用 --help 查看可用的选项。\n"_s.arg(why));
        return 2;
    };
    // Help or version skips these checks, so "--help --export x" still prints the help. Help is
    // checked before version below.
    if (!wantsHelp && !parser.isSet(version)) {
        if (commands > 1)
            return wrongUse(u"--export、--import 和 --merge 一次只能用一个"_s);
        const bool folds = parser.isSet(importFrom) || parser.isSet(mergeFrom);
        // For example, "--export out.md --dry-run" is refused, because only import and merge use
        // these two options.
        if (!folds && (parser.isSet(prefer) || parser.isSet(dryRun)))
            return wrongUse(u"--prefer 和 --dry-run 只能与 --import 或 --merge 一起用"_s);
        if (parser.isSet(prefer) && !kChoices.contains(parser.value(prefer)))
            return wrongUse(u"--prefer 只能是 mine、theirs 或 both，不能是“%1”"_s.arg(parser.value(prefer)));
        // Only window options remain. This returns before any application object is built here.
        if (commands == 0)
            return std::nullopt;
    }

    // No window and no display: a core application is all these need.
    QCoreApplication application(argc, argv);
    // Name and version are set before the help or version text is printed.
    platform::LoadQtTranslations();
    QCoreApplication::setApplicationName(u"quillmere"_s);
    QCoreApplication::setApplicationVersion(QString::fromUtf16(platform::kProgramVersion));
    // The schedule folder is found from the program's own directory; the help shows this same
    // path.
    const QString folder = platform::DataFolderFor(QCoreApplication::applicationDirPath());
    if (wantsHelp) {
        Print(stdout,
              QString::fromUtf16(kHelp) + u"日程存放在：%1\n"_s.arg(QDir::toNativeSeparators(folder)));
        return 0;
    }
    if (parser.isSet(version)) {
        Print(stdout,
              u"%1 %2\n"_s.arg(QCoreApplication::applicationName(), QCoreApplication::applicationVersion()));
        return 0;
    }
    // The folder is checked before any of the three commands runs; a failure gives exit code 1
    // with its reason.
    if (const store::Status unsafe = store::CheckScheduleFolder(folder); !unsafe) {
        Print(stderr, u"quillmere：%1\n"_s.arg(unsafe.reason));
        return 1;
    }
    if (parser.isSet(exportTo))
        return ExportSchedule(folder, QCoreApplication::applicationFilePath(), parser.value(exportTo));
    // Without --prefer, options.prefer keeps its default.
    FoldOptions options;
    options.dryRun = parser.isSet(dryRun);
    if (parser.isSet(prefer))
        options.prefer = kChoices.value(parser.value(prefer));
    if (parser.isSet(importFrom))
        return ImportExport(folder, parser.value(importFrom), options);
    // Only --merge is left: exactly one command was counted, and it was neither --export nor
    // --import.
    return MergeFile(folder, parser.value(mergeFrom), options);
}

}   // namespace app
