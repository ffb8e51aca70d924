// A test suite that shares one fake cloud platform (with its identity service) among its
// tests: started for the suite, reset and its request log cleared before each test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "servers/CloudFakeServer.h"

class CloudServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    server_ = CloudFakeServer::start(&error).release();
    ASSERT_TRUE(server_) << error;
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(server_ && server_->reset());
    server_->clearRequests();
  }

  static inline CloudFakeServer* server_ = nullptr;
};
