#include "SevenZipCommand.h"

namespace kavo {

namespace {

// The password's way to the program, for a command that reads it from standard input when
// it has no "-p" (listing, extraction) or only a bare one (adding).
void addPassword(SevenZipCommand& command, const std::optional<std::string>& password, bool bareSwitch) {
    if (!password) {
        command.arguments.push_back("-p-");
    } else if (password->find('\n') != std::string::npos) {
        command.arguments.push_back("-p" + *password);
    } else {
        if (bareSwitch) command.arguments.push_back("-p");
        command.input = *password + "\n";
    }
}

}  // namespace

SevenZipCommand SevenZipCommand::list(const std::string& archive, const std::optional<std::string>& password) {
    SevenZipCommand command{{"l", "-slt"}, std::nullopt};
    addPassword(command, password, false);
    command.arguments.insert(command.arguments.end(), {"-spd", "--", archive});
    return command;
}

SevenZipCommand SevenZipCommand::extract(const std::string& archive, ExtractionRequest::OverwriteMode mode,
                                         const std::optional<std::string>& password) {
    const char* overwrite = mode == ExtractionRequest::OverwriteMode::skip        ? "-aos"
                            : mode == ExtractionRequest::OverwriteMode::overwrite ? "-aoa"
                                                                                  : "-aou";
    SevenZipCommand command{{"x", "-y", "-bso0", "-bsp1", overwrite}, std::nullopt};
    addPassword(command, password, false);
    command.arguments.insert(command.arguments.end(), {"-spd", "--", archive});
    return command;
}

SevenZipCommand SevenZipCommand::compress(const CompressionRequest& request, const std::string& destination,
                                          const std::vector<std::string>& names) {
    const char* type = request.format == FormatType::sevenZ  ? "7z"
                       : request.format == FormatType::gzip  ? "gzip"
                       : request.format == FormatType::bzip2 ? "bzip2"
                                                             : "xz";
    SevenZipCommand command{
        {"a", std::string("-t") + type, "-mx" + std::to_string(request.compressionLevel), "-bso0", "-bsp1"},
        std::nullopt};
    // Only 7z is encrypted, headers (and so the names) included.
    if (request.password && request.format == FormatType::sevenZ) {
        command.arguments.push_back("-mhe=on");
        addPassword(command, request.password, true);
    }
    // "-sae": the archive goes exactly where asked, without an extension added.
    command.arguments.insert(command.arguments.end(), {"-sae", "-spd", "--", destination});
    command.arguments.insert(command.arguments.end(), names.begin(), names.end());
    return command;
}

}  // namespace kavo
