#pragma once
// A domain header reaching up into the composition root: the layering check must refuse it.
#include "app/app_container.hpp"
