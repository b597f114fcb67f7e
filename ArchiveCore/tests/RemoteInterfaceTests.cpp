#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "XPC/EngineXPCProtocol.h"

namespace kavo {
namespace {

TEST(Reply, AnswersAtMostOnceAndNeverRunsTheUnansweredActionAfterAnAnswer) {
    std::vector<std::string> answers;
    int unanswered = 0;
    {
        VersionReply reply([&](std::string v) { answers.push_back(std::move(v)); }, [&] { ++unanswered; });
        EXPECT_TRUE(reply.pending());
        reply("1");
        EXPECT_FALSE(reply.pending());
        reply("2");
    }
    EXPECT_EQ(answers, std::vector<std::string>{"1"});
    EXPECT_EQ(unanswered, 0);
}

TEST(Reply, DroppedUnansweredRunsTheActionOnceAndMovingHandsItOver) {
    int unanswered = 0, answered = 0;
    {
        TaskReply first([&](std::optional<RemoteError>) { ++answered; }, [&] { ++unanswered; });
        TaskReply second = std::move(first);
        EXPECT_FALSE(first.pending());
        first(std::nullopt);  // moved-from: nothing
        TaskReply third;
        third = std::move(second);
        EXPECT_EQ(unanswered, 0);
    }
    EXPECT_EQ(unanswered, 1);
    EXPECT_EQ(answered, 0);

    // Assigning over a pending reply abandons it.
    TaskReply target([](std::optional<RemoteError>) {}, [&] { ++unanswered; });
    target = TaskReply([](std::optional<RemoteError>) {});
    EXPECT_EQ(unanswered, 2);
}

TEST(Reply, RacingAnswersGetThroughOnce) {
    std::atomic<int> calls = 0;
    ListReply reply([&](std::optional<Bytes>, std::optional<RemoteError>) { ++calls; });
    std::vector<std::jthread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([&] { reply(Bytes{}, std::nullopt); });
    threads.clear();
    EXPECT_EQ(calls, 1);
}

TEST(RemoteError, GenericDescriptionNamesDomainAndCodeUnlessItCarriesItsOwn) {
    RemoteError error{"com.kavo.engine", 2, {{"com.kavo.archiveError", Bytes{'{', '}'}}}};
    EXPECT_EQ(error.localizedDescription(), "操作无法完成（com.kavo.engine 错误 2）");
    error.userInfo[std::string(RemoteError::localizedDescriptionKey)] = std::string("连接已断开");
    EXPECT_EQ(error.localizedDescription(), "连接已断开");
    // A description that is not text is not a description.
    error.userInfo[std::string(RemoteError::localizedDescriptionKey)] = Bytes{'x'};
    EXPECT_EQ(error.localizedDescription(), "操作无法完成（com.kavo.engine 错误 2）");
}

TEST(Selectors, AreTheWireNames) {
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
