/*
 * Checks what both ends of the engine connection rely on: a reply object that passes on one answer
 * at most, an error that can describe itself, and the selector strings. The reply tests count the
 * calls that reach the wrapped function, first in sequence and then from racing threads.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "XPC/EngineXPCProtocol.h"

namespace kavo {
namespace {

TEST(Reply, AnswersAtMostOnceAndAMovedFromReplyNotAtAll) {
    std::vector<std::string> answers;
    VersionReply reply([&](std::string v) { answers.push_back(std::move(v)); });
    VersionReply moved = std::move(reply);
    // The moved-from call comes first, so if it got through it would be the first entry in
    // answers.
    reply("moved-from");
    moved("1");
    moved("2");
    EXPECT_EQ(answers, std::vector<std::string>{"1"});
}

TEST(Reply, RacingAnswersGetThroughOnce) {
    std::atomic<int> calls = 0;
    ListReply reply([&](std::optional<Bytes>, std::optional<RemoteError>) { ++calls; });
    std::vector<std::jthread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([&] { reply(Bytes{}, std::nullopt); });
    // Clearing the vector joins the threads, so calls has its final value when it is read.
    threads.clear();
    EXPECT_EQ(calls, 1);
}

TEST(RemoteError, GenericDescriptionNamesDomainAndCodeUnlessItCarriesItsOwn) {
    RemoteError error{"com.kavo.engine", 2, {{"com.kavo.archiveError", Bytes{'{', '}'}}}};
    // With no description of its own, the error builds one from its domain and code; the other
    // userInfo entry plays no part.
    EXPECT_EQ(error.localizedDescription(), "操作无法完成（com.kavo.engine 错误 2）");
    error.userInfo[std::string(RemoteError::localizedDescriptionKey)] = std::string("连接已断开");
    EXPECT_EQ(error.localizedDescription(), "连接已断开");
    // A description that is not text is not a description.
    error.userInfo[std::string(RemoteError::localizedDescriptionKey)] = Bytes{'x'};
    EXPECT_EQ(error.localizedDescription(), "操作无法完成（com.kavo.engine 错误 2）");
}

TEST(Selectors, AreTheWireNames) {
    // The strings are spelled out so that an accidental change to a constant fails here.
    EXPECT_EQ(selectors::version, "versionWithReply:");
    EXPECT_EQ(selectors::configure, "configureWithSevenZipBinaryPath:");
    EXPECT_EQ(selectors::list, "listWithUrl:password:reply:");
    EXPECT_EQ(selectors::extract, "extractWithTaskID:requestData:reply:");
    EXPECT_EQ(selectors::compress, "compressWithTaskID:requestData:reply:");
    EXPECT_EQ(selectors::cancel, "cancelWithTaskID:");
    EXPECT_EQ(selectors::event, "eventWithTaskID:eventData:");
}

}  // namespace
}  // namespace kavo
