#!/usr/bin/env python3
"""Writes demo.scenario: a four-player series of three games for the stand-in emulator.

The games are made up from a fixed seed, so the file is the same on every run:
    tools/emulator/make_demo_scenario.py > tools/emulator/demo.scenario
Each game starts on its own stage, the clock counts down once a second, players move,
press buttons, roll, dodge and shield, take damage and lose stocks until one is left
(the third game runs out of time with several players left, and the second has a pause).
"""
import math
import random

FPS = 60
CHARACTERS = [2, 9, 20, 12]  # character ids of ports 1 to 4
STAGES = [36, 37, 16]        # stage ids of the three games
MENU_IN_GAME = 0x80
MENU_GAME_ENDED = 0x81
SHIELD, ROLL, SPOT_DODGE, AIR_DODGE = 179, 233, 235, 236
IDLE_STATES = [14, 20, 21, 45, 60, 66]
BUTTON_BITS = [0x0001, 0x0002, 0x0100, 0x0200, 0x0400, 0x0800, 0x0010, 0x0020]


class Writer:
    def __init__(self):
        self.lines = []
        self.state = {}

    def set(self, frame, target, field, value):
        key = (target, field)
        if self.state.get(key) == value:
            return
        self.state[key] = value
        if isinstance(value, float):
            value = "%.2f" % value
        self.lines.append("%d set %s %s %s" % (frame, target, field, value))


def play_game(out, rng, start, stage, game_number):
    """Plays one game from frame `start`; returns the frame after its end."""
    ports = ["p1", "p2", "p3", "p4"]
    stocks = [4, 4, 4, 4]
    damage = [0.0] * 4
    kills = [[0] * 4 for _ in range(4)]
    suicides = [0] * 4
    buttons = [0] * 4
    phase = [rng.uniform(0, 6.28) for _ in range(4)]
    speed = [rng.uniform(0.4, 0.9) for _ in range(4)]
    shield_until = [0] * 4
    knockout_at = [rng.uniform(70, 130) for _ in range(4)]

    for i, p in enumerate(ports):
        out.set(start, p, "stocks", 4)
        out.set(start, p, "damage", 0.0)
        out.set(start, p, "suicides", 0)
        for k in range(4):
            out.set(start, p, "kills%d" % k, 0)
        out.set(start, p, "actionState", 14)
    out.set(start, "game", "secondsLeft", 480)
    out.set(start, "game", "stage", stage)
    out.set(start, "game", "menu", MENU_IN_GAME)

    length = 95 * FPS if game_number == 2 else 150 * FPS
    hit_rate = 1.0 if game_number == 2 else 2.2  # hits per second
    pause = (start + 40 * FPS, start + 43 * FPS) if game_number == 1 else None
    frame = start
    while frame < start + length:
        frame += 1
        t = (frame - start) / FPS
        if pause and pause[0] <= frame < pause[1]:
            out.set(frame, "game", "paused", 1)
            continue
        out.set(frame, "game", "paused", 0)
        if (frame - start) % FPS == 0:
            out.set(frame, "game", "secondsLeft", 480 - (frame - start) // FPS)

        alive = [i for i in range(4) if stocks[i] > 0]
        if len(alive) <= 1:
            break

        for i in alive:
            p = ports[i]
            if (frame - start) % 12 == i * 3:
                x = 60 * math.sin(phase[i] + speed[i] * t)
                out.set(frame, p, "positionX", round(x, 2))
                out.set(frame, p, "heightA", round(max(0.0, 25 * math.sin(2.3 * speed[i] * t + i)), 2))
                out.set(frame, p, "heightB", round(1.5 + 0.5 * i, 2))
            if rng.random() < 1 / 15:
                buttons[i] ^= rng.choice(BUTTON_BITS)
                out.set(frame, p, "buttons", buttons[i])
            if rng.random() < 1 / 25:
                axis = rng.choice([0, 1, 2, 3])
                out.set(frame, p, "analog%d" % axis, rng.choice([-80, -40, 0, 0, 40, 80]))
            if frame >= shield_until[i] and rng.random() < 1 / 40:
                state = rng.choice([ROLL, SPOT_DODGE, AIR_DODGE, SHIELD] + IDLE_STATES)
                out.set(frame, p, "actionState", state)
                shield_until[i] = frame + (40 if state == SHIELD else 20)
            elif frame == shield_until[i]:
                out.set(frame, p, "actionState", rng.choice(IDLE_STATES))

        if rng.random() < hit_rate / FPS and len(alive) >= 2:
            attacker, victim = rng.sample(alive, 2)
            damage[victim] += rng.uniform(6, 18)
            out.set(frame, ports[victim], "damage", round(damage[victim], 1))
            if damage[victim] > knockout_at[victim]:
                stocks[victim] -= 1
                damage[victim] = 0.0
                knockout_at[victim] = rng.uniform(70, 130)
                if rng.random() < 0.15:
                    suicides[victim] += 1
                    out.set(frame, ports[victim], "suicides", suicides[victim])
                else:
                    kills[attacker][victim] += 1
                    out.set(frame, ports[attacker], "kills%d" % victim, kills[attacker][victim])
                out.set(frame, ports[victim], "stocks", stocks[victim])
                out.set(frame + 1, ports[victim], "damage", 0.0)
                if stocks[victim] == 0:
                    out.set(frame + 1, ports[victim], "actionState", 0)

    frame += 1
    out.set(frame, "game", "menu", MENU_GAME_ENDED)
    return frame + 1


def main():
    rng = random.Random(4667)
    out = Writer()
    for i, p in enumerate(["p1", "p2", "p3", "p4"]):
        out.set(0, p, "character", CHARACTERS[i])
    frame = 3 * FPS
    for number, stage in enumerate(STAGES):
        frame = play_game(out, rng, frame, stage, number)
        # The results screen, then the stage choice: the stage id leaves the game's value.
        out.set(frame + 4 * FPS, "game", "menu", 0)
        out.set(frame + 4 * FPS, "game", "stage", 0)
        frame += 8 * FPS
    print("# The demo series: four players, three games, made by make_demo_scenario.py.")
    print("# Played by the stand-in emulator: dolphin-emu --scenario demo.scenario")
    print("loop %d" % frame)
    for line in out.lines:
        print(line)


if __name__ == "__main__":
    main()
