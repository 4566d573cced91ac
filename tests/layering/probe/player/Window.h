// A header of the player, which the class library may not include.
#pragma once

int PlayerWindowProbe();
