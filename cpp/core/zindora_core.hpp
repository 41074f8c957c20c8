// The shared C++ layer every zindora module links.
#pragma once
#include "args.hpp"
#include "card_class.hpp"
#include "coroutine.hpp"
#include "error.hpp"
#include "function.hpp"
#include "module.hpp"
#include "nesting.hpp"
#include "ref.hpp"
