#pragma once

#include "services/skill_service.h"

// The tests' way to the personal skills folder as the environment names it.
class SkillServiceTestSeam {
public:
    static QString personalSkillsPath(const SkillService &service);
};

inline QString SkillServiceTestSeam::personalSkillsPath(const SkillService &service)
{
    return service._personalSkillsPath();
}
