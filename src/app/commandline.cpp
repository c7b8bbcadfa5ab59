// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "app/commandline.h"

#include "app/export.h"
#include "app/mergecommand.h"
#include "app/terminal.h"
#include "platform/facility.h"
#include "platform/version.h"
#include "store/schedule.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QMap>
#include <QStringList>

#include <cstdio>

namespace app {

namespace {

using namespace Qt::StringLiterals;

// What QGuiApplication and QApplication take from the command line for the
// window; given alone, they start the window as before (a desktop session
// restores the program with -session).
struct WindowOption {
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

}   // namespace

std::optional<int> RunCommandLine(int argc, char **argv)
{
    if (argc <= 1)
        return std::nullopt;
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    QCommandLineParser parser;
    // Qt's window options are words after a single dash.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(u"Quillmere：每天一则事务，加上一个任务列表。不带参数时打开窗口。\n"
                                     u"退出码：0 完成（或没有要改动的），1 被拒绝或失败，2 用法不对。"_s);
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption exportTo(u"export"_s,
                                      u"不打开窗口，把日程导出为 Markdown 文本（UTF-8）写入 <FILE>，"
                                      u"<FILE> 为 - 时写到标准输出。Quillmere 运行时不能导出。"_s,
                                      u"FILE"_s);
    parser.addOption(exportTo);
    const QCommandLineOption importFrom(
        u"import"_s,
        u"不打开窗口，把 --export 导出的 <FILE>（- 为标准输入）合并进日程：文件里有、"
        u"日程里没有的日子和任务补进来，两边一样的不动，两边不同的要用 --prefer 选择。"_s,
        u"FILE"_s);
    parser.addOption(importFrom);
    const QCommandLineOption mergeFrom(
        u"merge"_s,
        u"不打开窗口，把另一份事务文件或任务文件 <FILE>（备份、冲突副本、另一台电脑上的文件）"
        u"按同样的规则合并进日程。"_s,
        u"FILE"_s);
    parser.addOption(mergeFrom);
    const QCommandLineOption prefer(u"prefer"_s,
                                    u"两边不同的日子和任务怎么办：mine 留日程里的，theirs 留文件里的，"
                                    u"both 两边都留（事务用一行分隔线连起来，超过 512 字节的保持原样）。"
                                    u"不给时有不同就什么也不改，并列出不同之处。"_s,
                                    u"mine|theirs|both"_s);
    parser.addOption(prefer);
    const QCommandLineOption dryRun(u"dry-run"_s,
                                    u"与 --import 或 --merge 一起用：只列出会改动什么，不改动任何文件。"_s);
    parser.addOption(dryRun);
    for (const WindowOption &o : kWindowOptions) {
        QCommandLineOption option(QString::fromLatin1(o.name));
        if (o.takesValue)
            option.setValueName(u"value"_s);
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }

    if (!parser.parse(arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        Print(stderr,
              (unknown.isEmpty() ? u"quillmere：%1"_s.arg(parser.errorText())
                                 : u"quillmere：未知的选项 %1"_s.arg(unknown.join(u"、"_s)))
                  + u"\n用 --help 查看可用的选项。\n"_s);
        return 2;
    }
    if (!parser.positionalArguments().isEmpty()) {
        Print(stderr,
              u"quillmere：多余的参数 %1\n用 --help 查看可用的选项。\n"_s.arg(
                  parser.positionalArguments().join(u' ')));
        return 2;
    }
    const bool wantsHelp = parser.isSet(help) || parser.isSet(u"help-all"_s);
    const int commands = int(parser.isSet(exportTo)) + int(parser.isSet(importFrom))
        + int(parser.isSet(mergeFrom));
    const auto wrongUse = [](const QString &why) {
        Print(stderr, u"quillmere：%1\n用 --help 查看可用的选项。\n"_s.arg(why));
        return 2;
    };
    if (!wantsHelp && !parser.isSet(version)) {
        if (commands > 1)
            return wrongUse(u"--export、--import 和 --merge 一次只能用一个"_s);
        const bool folds = parser.isSet(importFrom) || parser.isSet(mergeFrom);
        if (!folds && (parser.isSet(prefer) || parser.isSet(dryRun)))
            return wrongUse(u"--prefer 和 --dry-run 只能与 --import 或 --merge 一起用"_s);
        if (parser.isSet(prefer) && !kChoices.contains(parser.value(prefer)))
            return wrongUse(u"--prefer 只能是 mine、theirs 或 both，不能是“%1”"_s.arg(parser.value(prefer)));
        if (commands == 0)
            return std::nullopt;
    }

    // No window and no display: a core application is all these need.
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(u"quillmere"_s);
    QCoreApplication::setApplicationVersion(QString::fromUtf16(platform::kProgramVersion));
    const QString folder = platform::DataFolderFor(QCoreApplication::applicationDirPath());
    if (wantsHelp) {
        Print(stdout, parser.helpText() + u"\n日程存放在：%1\n"_s.arg(QDir::toNativeSeparators(folder)));
        return 0;
    }
    if (parser.isSet(version)) {
        Print(stdout,
              u"%1 %2\n"_s.arg(QCoreApplication::applicationName(), QCoreApplication::applicationVersion()));
        return 0;
    }
    if (const store::Status unsafe = store::CheckScheduleFolder(folder); !unsafe) {
        Print(stderr, u"quillmere：%1\n"_s.arg(unsafe.reason));
        return 1;
    }
    if (parser.isSet(exportTo))
        return ExportSchedule(folder, QCoreApplication::applicationFilePath(), parser.value(exportTo));
    FoldOptions options;
    options.dryRun = parser.isSet(dryRun);
    if (parser.isSet(prefer))
        options.prefer = kChoices.value(parser.value(prefer));
    if (parser.isSet(importFrom))
        return ImportExport(folder, parser.value(importFrom), options);
    return MergeFile(folder, parser.value(mergeFrom), options);
}

}   // namespace app
