// The program block: start-up only.
#include "ui/Forms.h"
#include "window/Unit1.h"

int main(int argc, char *argv[])
{
    Application.Initialize(argc, argv);
    Application.MainFormOnTaskBar = true;
    Application.CreateForm(Form1);
    Application.Run();
    return 0;
}
