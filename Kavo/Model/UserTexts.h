#pragma once

// The user texts of the application that differ from the texts of the original design
// because they named another desktop, and the model's own failure texts. UTF-8; turn them
// into QString with QString::fromUtf8.
namespace kavo::texts {

inline constexpr const char* revealInFileManager = "在文件管理器中显示";
inline constexpr const char* dropZoneFileManagerHint = "在文件管理器里右键 → 用 kavo 解压";
inline constexpr const char* settingRevealAfterExtraction = "完成解压后在文件管理器中显示";
inline constexpr const char* rememberPasswordKeyring = "记住密码（密钥环）";
inline constexpr const char* settingRememberPasswords = "解压成功后记住密码（密钥环）";
inline constexpr const char* stalledTask =
    "长时间没有进展。压缩包或目标所在的位置可能没有响应（例如网络位置或移动硬盘）——确认它还能打开，再重试一次。";
inline constexpr const char* slowStartHint = "正在读取压缩包，开始写入前可能要等一会儿";
inline constexpr const char* openContainingFolder = "打开所在文件夹";

// A path whose bytes are not UTF-8 cannot be handed to the engine.
inline constexpr const char* pathNotUtf8 =
    "文件名不是 UTF-8 编码（可能来自旧系统的 GBK 文件名），kavo 无法处理，请先把它改成正常的文件名";
// tar, gzip, bzip2 and xz have no encryption.
inline constexpr const char* formatCannotEncrypt = "这种格式不支持密码，请改用 zip 或 7z 加密压缩";
// gzip, bzip2 and xz compress a single file.
inline constexpr const char* formatNeedsOneFile = "gzip、bzip2 和 xz 只能压缩单个普通文件，多个文件或文件夹请用 tar.gz 等格式";
// A URI the desktop handed over with no local file behind it (sftp:, smb: that are not mounted).
inline constexpr const char* locationNotLocal = "这个位置不在本机，打不开（先把它挂载或复制到本机）";

}  // namespace kavo::texts
