// Headers nearly every test file parses, compiled once per test executable.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Only in executables that link the widgets.
#if __has_include(<QApplication>)
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#endif
