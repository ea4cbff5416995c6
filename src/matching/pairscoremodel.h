// The model file of the learned pair score and its calibration, built into
// the program (the build generates their definitions from
// src/matching/pairscore/).
#pragma once

#include <string_view>

std::string_view pairScoreModel();
std::string_view pairScoreCalibration();
// The first 12 hex digits of the MD5 of the model file.
std::string_view pairScoreModelVersion();
// The model of the learned verification and its version, alike.
std::string_view verificationModel();
std::string_view verificationModelVersion();
