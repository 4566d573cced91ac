// Window messages: the message record and the message calls live in Windows.h.
#pragma once

#include "vcl/Windows.h"
