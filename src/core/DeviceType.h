#pragma once

// Device kinds of a line, in their numeric order. Only dtAndroid and dtAndroidWifi are offered
// by the windows; the others are older caller-ID devices that cannot send SMS.
enum TDeviceType : int {
    dtAlohaUSB = 0,
    dtAlohaND3 = 1,
    dtAlohaND4 = 2,
    dtV30Slim = 3,
    dtAtermIT31L_21L = 4,
    dtDocomo = 5,
    dtSoftBank = 6,
    dtAndroid = 7,
    dtTeleCoder = 8,
    dtAndroidWifi = 9,
};
