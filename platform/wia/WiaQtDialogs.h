#pragma once
// The service's dialogs as the program shows them: Qt dialogs parented to
// the window whose handle the client passes.
#include "platform/wia/Wia.h"

TWiaDialogs* WiaQtDialogs();
