// Stand-in until the War Room lands: it comes straight back.
int war_room() { return 0; }
