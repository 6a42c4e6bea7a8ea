#pragma once
// dxdiag /t reports for the graphics tests.

namespace env::testing {

// A dxdiag /t report cut to the parts that matter; the system section has lines that look like
// card lines and the sound section has a driver line, neither of which may count.
inline constexpr wchar_t kOneCard[] =
    LR"(------------------
System Information
------------------
System Manufacturer: Dell Inc.
     Manufacturer: not a card
---------------
Display Devices
---------------
           Card name: NVIDIA GeForce RTX 3060
        Manufacturer: NVIDIA
      Driver Version: 31.0.15.3623
    Driver Date/Size: 2023/6/8 8:00:00, 1014216 bytes
-------------
Sound Devices
-------------
      Driver Version: 10.0.19041.1
    Driver Date/Size: 2019/12/7 8:00:00, 100 bytes
)";

inline constexpr wchar_t kTwoCards[] =
    LR"(---------------
Display Devices
---------------
      Driver Version: before any card
           Card name: Intel(R) UHD Graphics 630
        Manufacturer: Intel Corporation
      Driver Version: 27.20.100.8681
    Driver Date/Size: 2020/9/15 8:00:00, 589824 bytes
           Card name: NVIDIA GeForce GTX 1650
        Manufacturer: NVIDIA
      Driver Version: 31.0.15.1694
    Driver Date/Size: 2022/8/4 8:00:00, 1003288 bytes
-------------
Sound Devices
-------------
)";

}  // namespace env::testing
