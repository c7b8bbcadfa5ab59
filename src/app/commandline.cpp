// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "app/commandline.h"

#include "app/export.h"
#include "platform/facility.h"
#include "platform/version.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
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

void print(std::FILE *to, const QString &text)
{
    std::fputs(qUtf8Printable(text), to);
    std::fflush(to);
}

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
    parser.setApplicationDescription(u"Quillmere：每天一则事务，加上一个任务列表。不带参数时打开窗口。"_s);
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption exportTo(u"export"_s,
                                      u"不打开窗口，把日程导出为 Markdown 文本（UTF-8）写入 <FILE>，"
                                      u"<FILE> 为 - 时写到标准输出。Quillmere 运行时不能导出。"_s,
                                      u"FILE"_s);
    parser.addOption(exportTo);
    for (const WindowOption &o : kWindowOptions) {
        QCommandLineOption option(QString::fromLatin1(o.name));
        if (o.takesValue)
            option.setValueName(u"value"_s);
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }

    if (!parser.parse(arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        print(stderr,
              (unknown.isEmpty() ? u"quillmere：%1"_s.arg(parser.errorText())
                                 : u"quillmere：未知的选项 %1"_s.arg(unknown.join(u"、"_s)))
                  + u"\n用 --help 查看可用的选项。\n"_s);
        return 2;
    }
    if (!parser.positionalArguments().isEmpty()) {
        print(stderr,
              u"quillmere：多余的参数 %1\n用 --help 查看可用的选项。\n"_s.arg(
                  parser.positionalArguments().join(u' ')));
        return 2;
    }
    const bool wantsHelp = parser.isSet(help) || parser.isSet(u"help-all"_s);
    if (!wantsHelp && !parser.isSet(version) && !parser.isSet(exportTo))
        return std::nullopt;

    // No window and no display: a core application is all these need.
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(u"quillmere"_s);
    QCoreApplication::setApplicationVersion(QString::fromUtf16(platform::kProgramVersion));
    const QString folder = platform::DataFolderFor(QCoreApplication::applicationDirPath());
    if (wantsHelp) {
        print(stdout, parser.helpText() + u"\n日程存放在：%1\n"_s.arg(QDir::toNativeSeparators(folder)));
        return 0;
    }
    if (parser.isSet(version)) {
        print(stdout,
              u"%1 %2\n"_s.arg(QCoreApplication::applicationName(), QCoreApplication::applicationVersion()));
        return 0;
    }
    return ExportSchedule(folder, parser.value(exportTo));
}

}   // namespace app
