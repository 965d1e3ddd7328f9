/*
 * dra_slots.h: the transmission-data slots the radio pipeline stages
 * (dra_*, and the wireless LAN's wlan_* stages) read and write, one set
 * per packet and receiver channel.
 */
#ifndef DRA_SLOTS_H
#define DRA_SLOTS_H

#define DraC_Num_Collisions 3   /* int: packets overlapped at the receiver */
#define DraC_Tx_Delay 4         /* transmission delay (s) */
#define DraC_Rx_Channel 6       /* int: object id of the receiver channel */
#define DraC_Start_Dist 7       /* distance at the start of transmission (m) */
#define DraC_Closure 8          /* int: 1 reachable */
#define DraC_Start_Prop_Delay 9 /* propagation delay at the start (s) */
#define DraC_Rcvd_Power 11      /* received power (W); before the power stage: the path loss */
#define DraC_Rx_End_Time 10     /* time the reception ends (s) */
#define DraC_Tx_Freq 19         /* transmitter base frequency (Hz) */
#define DraC_Tx_Bw 20           /* transmitter bandwidth (Hz) */
#define DraC_Tx_Drate 21        /* transmitter data rate (bit/s) */
#define DraC_Tx_Power 22        /* transmitter power (W) */
#define DraC_Tx_Code 23         /* transmitter spreading code */
#define DraC_Rx_Freq 24         /* receiver base frequency (Hz) */
#define DraC_Rx_Bw 25           /* receiver bandwidth (Hz) */
#define DraC_Rx_Drate 26        /* receiver data rate (bit/s) */
#define DraC_Rx_Code 27         /* receiver spreading code */
#define DraC_Tx_X 30            /* transmitter position x, y, z: 30 to 32 (m) */
#define DraC_Rx_X 35            /* receiver position x, y, z: 35 to 37 (m) */
#define DraC_Num_Errs 41        /* int: bit errors accumulated */
#define DraC_Pk_Accept 42       /* int: 1 reached error correction */
#define DraC_Tx_Mod 43          /* pointer: transmitter modulation */
#define DraC_Rx_Mod 44          /* pointer: receiver modulation */
#define DraC_Match_Status 45    /* int: DraC_Match_Valid, _Noise or _Ignore */
#define DraC_Rx_Noise_Figure 46 /* receiver noise figure (ratio) */
#define DraC_Bkgnoise 47        /* background noise power (W) */
#define DraC_Noise_Accum 48     /* interference power (W) */
#define DraC_Snr 49             /* signal-to-noise ratio (dB) */
#define DraC_Snr_Calc_Time 50   /* time of the last SNR computation (s) */
#define DraC_Proc_Gain 51       /* receiver processing gain (dB) */
#define DraC_Ber 52             /* bit error rate */
#define DraC_Ecc_Thresh 53      /* highest accepted ratio of bit errors to bits */
#define DraC_Actual_Ber 54      /* actual bit error rate of the last segment */
#define DraC_End_Dist 55        /* distance at the end of transmission (m) */
#define DraC_End_Prop_Delay 56  /* propagation delay at the end (s) */
#define DraC_Tx_Pattern 57      /* pointer: transmitter antenna pattern */
#define DraC_Tx_Gain 58         /* transmitter antenna gain (dB) */
#define DraC_Rx_Gain 59         /* receiver antenna gain (dB) */
#define DraC_Rx_Pattern 60      /* pointer: receiver antenna pattern */
#define DraC_Tx_Point_Angles 61 /* transmitter pointing angles: 61 to 64 (degrees) */
#define DraC_Rx_Point_Angles 65 /* receiver pointing angles: 65 to 68 (degrees) */
#define DraC_Never_Received 69  /* flag: never received when set */

#define DraC_Match_Valid 0
#define DraC_Match_Noise 1
#define DraC_Match_Ignore 2

/* Metres per second. */
#define DraC_Light_Speed 3e8

#endif /* DRA_SLOTS_H */
