#pragma once

#include <QString>

constexpr int kDefaultContextTokens = 128000;

// The context window guessed from a model id; the longest matching fragment wins.
int inferMaxContextTokens(const QString &modelId);
