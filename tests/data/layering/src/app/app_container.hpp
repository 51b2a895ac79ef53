#pragma once
#include "domain/entity.hpp"
