/*
 * A userInfo description stored as bytes is passed over like an absent one, and the sentence is
 * built from domain and code.
 */
#include "XPC/RemoteError.h"

namespace kavo {

std::string RemoteError::localizedDescription() const {
    if (auto it = userInfo.find(localizedDescriptionKey); it != userInfo.end()) {
        if (auto* text = std::get_if<std::string>(&it->second)) return *text;
    }
    return "操作无法完成（" + domain + " 错误 " + std::to_string(code) + "）";
}

}  // namespace kavo
