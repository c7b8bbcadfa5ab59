// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "core/systemerror.h"

#include <cerrno>
#include <clocale>
#include <cstring>
#include <locale.h>

namespace core {

namespace {

// The reasons a diary's files and the command line's files meet; the
// program says "文件夹" where the system says directory.
const char16_t *ChineseReason(int error)
{
    switch (error) {
    case EPERM:
        return u"不允许这样操作";
    case ENOENT:
        return u"没有这个文件或文件夹";
    case EIO:
        return u"读写出错";
    case ENXIO:
        return u"没有这个设备或地址";
    case EBADF:
        return u"文件描述符不对";
    case EAGAIN:
        return u"资源暂时不可用";
    case ENOMEM:
        return u"内存不够";
    case EACCES:
        return u"权限不够";
    case EBUSY:
        return u"设备或资源正忙";
    case EEXIST:
        return u"文件已存在";
    case EXDEV:
        return u"不能跨文件系统";
    case ENODEV:
        return u"没有这个设备";
    case ENOTDIR:
        return u"不是文件夹";
    case EISDIR:
        return u"是一个文件夹";
    case EINVAL:
        return u"参数不对";
    case ENFILE:
    case EMFILE:
        return u"打开的文件太多";
    case ETXTBSY:
        return u"文件正被执行";
    case EFBIG:
        return u"文件太大";
    case ENOSPC:
        return u"磁盘空间不够";
    case ESPIPE:
        return u"不能在其中定位";
    case EROFS:
        return u"只读的文件系统";
    case EPIPE:
        return u"管道已断开";
    case ENAMETOOLONG:
        return u"文件名太长";
    case ENOTEMPTY:
        return u"文件夹不是空的";
    case ELOOP:
        return u"符号链接的层数太多";
    case ENOTSUP:
        return u"不支持这样操作";
    case ESTALE:
        return u"文件句柄已失效";
    case EDQUOT:
        return u"超出磁盘配额";
    default:
        return nullptr;
    }
}

// The system's words in its own language, English, whatever the user's
// locale: those are the words to search for.
QString SystemWords(int error)
{
    static const locale_t plain = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    const char *words = plain ? strerror_l(error, plain) : std::strerror(error);
    return QString::fromLocal8Bit(words);
}

}   // namespace

QString SystemErrorText(int error)
{
    const QString system = SystemWords(error);
    const char16_t *chinese = ChineseReason(error);
    if (!chinese)
        return system;
    return QString::fromUtf16(chinese) + u'（' + system + u'）';
}

}   // namespace core
