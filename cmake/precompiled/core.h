// The core's common headers: Qt Core and Network and the JSON library.
#pragma once

#include "qt_core.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <nlohmann/json.hpp>
