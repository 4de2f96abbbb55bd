#include "core/system_error.h"

#include "core/logger/logger.h"

#include <cerrno>
#include <cstring>

namespace tolvi {

namespace {

std::string Text(std::string_view what, int err, const std::string& reason)
{
    // A missing file is the routine answer of a read that looks whether a file is there, and
    // its words say no more than the program's.
    if (err != ENOENT) {
        LogDebug("system error",
                 {{"what", std::string(what)}, {"errno", std::to_string(err)}, {"text", std::strerror(err)}});
    }
    return what.empty() ? reason : std::string(what) + ": " + reason;
}

} // namespace

std::string SystemErrorReason(int err)
{
    switch (err) {
    case ENOSPC:
        return "磁盘已满";
    case EDQUOT:
        return "磁盘配额已用完";
    case EROFS:
        return "磁盘只读";
    case EACCES:
    case EPERM:
        return "没有访问权限";
    case ENOENT:
        return "文件或文件夹不存在";
    case EEXIST:
        return "已经存在";
    case ENOTDIR:
        return "路径中有一项不是文件夹";
    case EISDIR:
        return "这是文件夹, 不是文件";
    case ENOTEMPTY:
        return "文件夹不是空的";
    case EIO:
        return "磁盘读写出错";
    case ENAMETOOLONG:
        return "文件名或路径过长";
    case ELOOP:
        return "路径中的链接过多";
    case EMFILE:
    case ENFILE:
        return "打开的文件过多";
    case ENOMEM:
        return "内存不足";
    case EBUSY:
    case ETXTBSY:
        return "文件正被占用";
    case EXDEV:
        return "不能在两个磁盘之间移动";
    case EFBIG:
        return "文件过大";
    case EINVAL:
        return "参数无效";
    case EAGAIN:
        return "资源暂时不可用";
    case EINTR:
        return "操作被中断";
    case ENOLCK:
        return "无法加锁";
    case ENODEV:
    case ENXIO:
        return "设备不存在";
    case ENOEXEC:
        return "不是可以运行的程序";
    case ETIMEDOUT:
        return "操作超时";
    case EPIPE:
        return "对方已关闭连接";
    case ESTALE:
        return "网络文件已失效";
    case EBADF:
        return "文件已关闭";
    default:
        return "系统错误 " + std::to_string(err);
    }
}

std::string WriteFailureReason(int err)
{
    return err == EACCES || err == EPERM ? "没有写入权限" : SystemErrorReason(err);
}

std::string SystemErrorText(std::string_view what, int err)
{
    return Text(what, err, SystemErrorReason(err));
}

std::string WriteErrorText(std::string_view what, int err)
{
    return Text(what, err, WriteFailureReason(err));
}

std::string SystemErrorText(std::string_view what, const std::error_code& ec)
{
    if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
        return SystemErrorText(what, ec.value());
    }
    LogDebug("system error", {{"what", std::string(what)}, {"text", ec.message()}});
    return what.empty() ? ec.message() : std::string(what) + ": " + ec.message();
}

} // namespace tolvi
