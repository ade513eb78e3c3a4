"""One licence, said the same way everywhere the project is shipped."""

import os
import re
import tomllib

import harness


def read(*parts):
    with open(os.path.join(harness.ROOT, *parts), encoding="utf-8") as fh:
        return fh.read()


def test_the_project_the_wheel_and_the_r_package_are_mit_licensed():
    text = read("LICENSE")
    assert text.startswith("MIT License\n")
    holder = re.search(r"Copyright \(c\) (\d{4}) (.+)", text)
    assert holder and "growcalc" in holder.group(2)
    project = tomllib.loads(read("pyproject.toml"))
    assert project["project"]["license"] == {"text": "MIT"}
    assert "License :: OSI Approved :: MIT License" in project["project"]["classifiers"]
    assert project["tool"]["scikit-build"]["wheel"]["license-files"] == ["LICENSE"]
    # R's form: "MIT + file LICENSE", the file holding the year and the holder of the root's notice
    assert re.search(r"^License: MIT \+ file LICENSE$", read("r", "DESCRIPTION"), re.M)
    assert read("r", "LICENSE") == f"YEAR: {holder.group(1)}\nCOPYRIGHT HOLDER: {holder.group(2)}\n"
    assert 'shutil.copyfile(os.path.join(ROOT, "LICENSE"), os.path.join(pkg, "inst", "LICENSE"))' \
        in read("tools", "build_r_package.py")      # the full text in the installed R package
    assert "MIT licence" in read("README.md")
